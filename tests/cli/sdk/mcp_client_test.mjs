// orvanel-cli driven by the official MCP TypeScript SDK over its stdio transport: negotiation,
// the tool list, and a call of every tool.
//
// Environment: ORVANEL_CLI (the program), ORVANEL_BUILD_DIR (where tools/install-deps put the
// SDK). Against the fake control server by default; with ORVANEL_TEST_APP_SOCKET set, against
// the app listening there instead (orvanel_send is then left out: it waits for the user).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { connectClient, loadSdk, startFakeControl } from './mcp_common.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const golden = JSON.parse(readFileSync(path.join(here, '..', 'golden', 'tools_list.json'), 'utf8'));
const cliPath = process.env.ORVANEL_CLI;
const appSocket = process.env.ORVANEL_TEST_APP_SOCKET;
const sdk = loadSdk(process.env.ORVANEL_BUILD_DIR);
const notRunning = 'Orvanel is not running (no control socket)';

// Each tool with the arguments it is called with, the request the app must get, and the text
// the fake's canned reply must come back as.
const calls = [
  ['orvanel_list', {}, { method: 'list' },
    '{"terminals":[{"id":"7F3A2C10-0000-4000-8000-000000000001","panels":[{"cwd":"/home/user","id":"9B1E4D22-0000-4000-8000-000000000002","process":"zsh"}],"title":"Terminal 1"}]}'],
  ['orvanel_read', { panel: '9b1e', lines: 3 }, { method: 'read', panel: '9b1e', lines: 3 }, '$ ls\nREADME.md'],
  ['orvanel_send', { text: 'echo hi' }, { method: 'send', text: 'echo hi\n' }, '{"ok":true}'],
  ['orvanel_split', { direction: 'down' }, { method: 'split', direction: 'down' },
    '{"panel":"9B1E4D22-0000-4000-8000-000000000003"}'],
  ['orvanel_new', { cwd: '/tmp' }, { method: 'new', cwd: '/tmp' },
    '{"panel":"9B1E4D22-0000-4000-8000-000000000005","terminal":"7F3A2C10-0000-4000-8000-000000000004"}'],
  ['orvanel_wait', { until: 'idle', timeout: 0.5 }, { method: 'wait', until: 'idle', timeout: 1 }, '{"state":"idle"}'],
  ['orvanel_notify', {}, { method: 'notify' }, '{"ok":true}'],
];

let fake;
let session;

before(async () => {
  assert.ok(cliPath, 'ORVANEL_CLI names the program');
  if (!appSocket) fake = await startFakeControl();
  session = await connectClient(sdk, cliPath, appSocket ?? fake.socket);
});

after(async () => {
  await session?.client.close();
  fake?.stop();
});

test('initialize negotiates the newest version both sides know', () => {
  const init = session.messages.find((m) => m.result?.protocolVersion);
  assert.equal(init.result.protocolVersion, '2025-11-25');
  assert.equal(session.client.getServerVersion().name, 'orvanel');
  assert.deepEqual(session.client.getServerCapabilities(), { tools: {} });
});

test('ping', async () => {
  assert.deepEqual(await session.client.ping(), {});
});

test('the tool list is the golden list', async () => {
  const { tools } = await session.client.listTools();
  assert.deepEqual(tools, golden.tools);
});

test('every tool can be called', async () => {
  for (const [name, args, request, text] of calls) {
    if (appSocket && name === 'orvanel_send') continue;
    const result = await session.client.callTool({ name, arguments: args });
    assert.equal(result.content.length, 1, name);
    assert.equal(result.content[0].type, 'text', name);
    if (appSocket) {
      assert.notEqual(result.content[0].text, notRunning, name);
    } else {
      assert.deepEqual({ text: result.content[0].text, isError: result.isError }, { text, isError: false }, name);
    }
  }
  if (fake) assert.deepEqual(fake.requests(), calls.map(([, , request]) => request));
});

test('an unknown tool is a JSON-RPC error', async () => {
  await assert.rejects(session.client.callTool({ name: 'orvanel_x', arguments: {} }), /Unknown tool: orvanel_x/);
});

test('a string cut in the middle of a surrogate pair still gets its answer', async () => {
  // JavaScript writes the lone half as an escape; the call was dropped and timed out.
  const result = await session.client.callTool(
    { name: 'orvanel_read', arguments: { panel: 'cut\ud83d' } }, undefined, { timeout: 10000 });
  assert.equal(result.content.length, 1);
  if (fake) {
    assert.deepEqual(fake.requests().at(-1), { method: 'read', panel: 'cut\ufffd' });
  } else {
    assert.deepEqual({ text: result.content[0].text, isError: result.isError }, { text: 'panel not found', isError: true });
  }
});

test('a call too large to forward is answered as a failed tool', async () => {
  // The line was dropped unanswered and the call waited for its timeout.
  const before = fake?.requests().length;
  const result = await session.client.callTool(
    { name: 'orvanel_send', arguments: { text: 'x'.repeat(9 << 20), raw: true } }, undefined, { timeout: 20000 });
  assert.deepEqual({ text: result.content[0].text, isError: result.isError }, { text: 'request too large', isError: true });
  if (fake) assert.equal(fake.requests().length, before);
});
