// What the MCP client check and the benchmark share: the SDK from the build tree, the fake
// control server, and an orvanel-cli started through the SDK's stdio transport.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const fakeControlScript = path.join(here, '..', 'fake_control.py');

// The SDK is installed by tools/install-deps into <build>/mcp-sdk.
export function loadSdk(buildDir) {
  const sdkDir = path.join(buildDir, 'mcp-sdk');
  const require = createRequire(path.join(sdkDir, 'package.json'));
  try {
    return {
      Client: require('@modelcontextprotocol/sdk/client/index.js').Client,
      StdioClientTransport: require('@modelcontextprotocol/sdk/client/stdio.js').StdioClientTransport,
    };
  } catch (e) {
    throw new Error(`the MCP SDK is not installed in ${sdkDir}: run tools/install-deps ${buildDir} (${e.message})`);
  }
}

// Starts fake_control.py in a fresh directory; resolves once it listens.
export async function startFakeControl(config = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'orvcli-'));
  const socket = path.join(dir, 'control.sock');
  const log = path.join(dir, 'requests.log');
  const configPath = path.join(dir, 'config.json');
  writeFileSync(configPath, JSON.stringify(config));
  writeFileSync(log, '');
  const child = spawn('python3', [fakeControlScript, socket, log, configPath], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    lines.once('line', (line) => (line === 'ready' ? resolve() : reject(new Error(`fake server said ${line}`))));
    child.once('exit', (code) => reject(new Error(`fake server exited with ${code}`)));
  });
  return {
    socket,
    requests: () => readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)),
    stop: () => {
      child.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// An SDK client connected to orvanel-cli, which talks to the control socket at `socket`.
// `messages` collects every message the server sent.
export async function connectClient(sdk, cliPath, socket) {
  const transport = new sdk.StdioClientTransport({
    command: cliPath,
    args: [],
    env: { ...process.env, ORVANEL_SOCKET: socket },
    stderr: 'inherit',
  });
  const messages = [];
  let handler;
  Object.defineProperty(transport, 'onmessage', {
    get: () => handler,
    set: (h) => {
      handler = h && ((message, extra) => {
        messages.push(message);
        h(message, extra);
      });
    },
  });
  const client = new sdk.Client({ name: 'orvanel-check', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport, messages };
}
