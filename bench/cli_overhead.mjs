// What a tool call through orvanel-cli costs over the control request it forwards, seen from
// the official MCP client: each round times one callTool through the program and one request
// sent straight to the same control server, alternately, and compares the medians.
//
// Usage: node bench/cli_overhead.mjs [build dir]   (make bench runs it)
import net from 'node:net';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { connectClient, loadSdk, startFakeControl } from '../tests/cli/sdk/mcp_common.mjs';

const buildDir = path.resolve(process.argv[2] ?? 'build');
const rounds = 400;
const warmup = 50;
const goalMs = 5;

function directRequest(socket, request) {
  return new Promise((resolve, reject) => {
    const conn = net.createConnection(socket);
    let buffer = '';
    conn.setEncoding('utf8');
    conn.on('connect', () => conn.write(JSON.stringify(request) + '\n'));
    conn.on('data', (chunk) => {
      buffer += chunk;
      const lf = buffer.indexOf('\n');
      if (lf >= 0) {
        conn.destroy();
        resolve(JSON.parse(buffer.slice(0, lf)));
      }
    });
    conn.on('error', reject);
  });
}

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const sdk = loadSdk(buildDir);
const fake = await startFakeControl();
const { client } = await connectClient(sdk, path.join(buildDir, 'bin', 'orvanel-cli'), fake.socket);

const cases = [
  ['orvanel_list', {}, { method: 'list' }],
  ['orvanel_read', { lines: 3 }, { method: 'read', lines: 3 }],
];
let worst = 0;
for (const [name, args, request] of cases) {
  const viaCli = [];
  const direct = [];
  for (let i = 0; i < warmup + rounds; ++i) {
    let t = performance.now();
    const result = await client.callTool({ name, arguments: args });
    const cliMs = performance.now() - t;
    if (result.isError) throw new Error(`${name}: ${result.content[0].text}`);
    t = performance.now();
    await directRequest(fake.socket, request);
    const directMs = performance.now() - t;
    if (i >= warmup) {
      viaCli.push(cliMs);
      direct.push(directMs);
    }
  }
  viaCli.sort((a, b) => a - b);
  direct.sort((a, b) => a - b);
  const overhead = quantile(viaCli, 0.5) - quantile(direct, 0.5);
  worst = Math.max(worst, overhead);
  console.log(
    `${name.padEnd(14)} via orvanel-cli min ${viaCli[0].toFixed(3)} median ${quantile(viaCli, 0.5).toFixed(3)} p95 ${quantile(viaCli, 0.95).toFixed(3)} ms` +
      ` | control request alone min ${direct[0].toFixed(3)} median ${quantile(direct, 0.5).toFixed(3)} p95 ${quantile(direct, 0.95).toFixed(3)} ms` +
      ` | added ${overhead.toFixed(3)} ms (${rounds} rounds)`);
}
console.log(`tool call overhead: ${worst.toFixed(3)} ms at most (goal < ${goalMs} ms): ${worst < goalMs ? 'met' : 'NOT MET'}`);

await client.close();
fake.stop();
