// bench_mcp: `halvanectl mcp` against the Console emulator, measured beside
// baselines taken in the same run:
//   (a) time from process start to the initialize result, and
//   (b) resident memory after tools/list,
//       both as ratios to a Node.js server on the official SDK that registers
//       the same tool schemas and answers with canned results;
//   (c) the median overhead of a host_list call over the bare REST requests
//       it makes (GET /api/v1/exports, then GET /api/v1/topology);
//   (d) on a generated account of 5,000 hosts and 50,000 apps: the first
//       page of service_list as a ratio to `curl -s` fetching the topology
//       document, and the server's peak resident memory and largest result
//       over a walk of every page of host_list and service_list.
// Both servers are driven with raw newline-delimited JSON-RPC, so no client
// library cost lands on either side. Runs are interleaved so machine noise
// hits both alike.
//
// usage: node bench.mjs <halvanectl> <halvane-devconsole> [runs]
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const [exe, devconsoleExe, runsArg] = process.argv.slice(2);
if (!exe || !devconsoleExe) {
  console.error('usage: node bench.mjs <halvanectl> <halvane-devconsole> [runs]');
  process.exit(2);
}
const runs = Number(runsArg) || 30;
const calls = 300;
const here = dirname(fileURLToPath(import.meta.url));
const TOKEN = 'hvt_bench';
const workDir = mkdtempSync(join(tmpdir(), 'hv-mcp-bench-'));
const children = [];
process.on('exit', () => {
  for (const c of children) if (c.exitCode === null && c.signalCode === null) process.kill(c.pid, 'SIGTERM');
  rmSync(workDir, { recursive: true, force: true });
});

// Starts an emulator and returns its address.
async function startEmulator(extra = []) {
  const child = spawn(devconsoleExe, ['-token', TOKEN, '-listen', '127.0.0.1:0', ...extra], { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(child);
  return /http:\/\/[^\s)]+/.exec(await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', () => reject(new Error('the emulator ended early')));
  }))[0];
}
const consoleURL = await startEmulator();

const envFor = (url) => ({ ...process.env, HALVANE_CONFIG_DIR: join(workDir, 'config'), HALVANE_CONSOLE: url, HALVANE_TOKEN: TOKEN, HALVANE_NO_UPDATE_CHECK: '1' });
const env = envFor(consoleURL);

// One server process spoken to in raw JSON-RPC lines.
class Peer {
  constructor(cmd, args, peerEnv = env) {
    this.started = process.hrtime.bigint();
    this.child = spawn(cmd, args, { env: peerEnv, stdio: ['pipe', 'pipe', 'ignore'] });
    children.push(this.child);
    this.waiting = new Map();
    this.nextId = 1;
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const at = process.hrtime.bigint();
      const msg = JSON.parse(line);
      const w = this.waiting.get(msg.id);
      if (w) {
        this.waiting.delete(msg.id);
        w({ msg, at });
      }
    });
  }
  request(method, params) {
    const id = this.nextId++;
    const p = new Promise((resolve) => this.waiting.set(id, resolve));
    this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    return p;
  }
  notify(method) {
    this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method }) + '\n');
  }
  async initialize() {
    const { msg, at } = await this.request('initialize', {
      protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } });
    if (!msg.result) throw new Error(`initialize failed: ${JSON.stringify(msg)}`);
    this.notify('notifications/initialized');
    return Number(at - this.started) / 1e6;
  }
  rssKiB(field = 'VmRSS') {
    const m = new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${this.child.pid}/status`, 'utf8'));
    return Number(m[1]);
  }
  async close() {
    const done = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.stdin.end();
    await done;
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Our tool schemas, for the baseline to register.
const probe = new Peer(exe, ['mcp']);
await probe.initialize();
const { msg: listed } = await probe.request('tools/list', {});
await probe.close();
const toolsFile = join(workDir, 'tools.json');
writeFileSync(toolsFile, JSON.stringify(listed.result.tools));

const ours = { start: [], rss: [] };
const base = { start: [], rss: [] };
for (let i = 0; i < runs + 2; i++) {
  for (const [side, cmd, args] of [[ours, exe, ['mcp']], [base, process.execPath, [join(here, 'baseline_server.mjs'), toolsFile]]]) {
    const p = new Peer(cmd, args);
    const ms = await p.initialize();
    const { msg } = await p.request('tools/list', {});
    if (msg.result.tools.length !== listed.result.tools.length) throw new Error('tool lists differ');
    const kib = p.rssKiB();
    await p.close();
    if (i >= 2) {  // the first runs warm the page cache
      side.start.push(ms);
      side.rss.push(kib);
    }
  }
}

// (c) host_list against the bare requests it makes, over one kept-alive
// connection like the client's own.
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
function get(path) {
  return new Promise((resolve, reject) => {
    const req = http.get(`${consoleURL}${path}`, { agent, headers: { Authorization: `Bearer ${TOKEN}` } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => (res.statusCode === 200 ? resolve(Buffer.concat(chunks)) : reject(new Error(`${path}: ${res.statusCode}`))));
    });
    req.on('error', reject);
  });
}
async function bare() {
  const t0 = process.hrtime.bigint();
  await get('/api/v1/topology');
  await get('/api/v1/exports');
  return Number(process.hrtime.bigint() - t0) / 1e6;
}
const server = new Peer(exe, ['mcp']);
await server.initialize();
async function hostList() {
  const t0 = process.hrtime.bigint();
  const { msg, at } = await server.request('tools/call', { name: 'host_list', arguments: {} });
  if (!msg.result || msg.result.isError) throw new Error(`host_list failed: ${JSON.stringify(msg)}`);
  return Number(at - t0) / 1e6;
}
const callMs = [], bareMs = [];
for (let i = 0; i < 20; i++) {
  await hostList();
  await bare();
}
for (let i = 0; i < calls; i++) {
  callMs.push(await hostList());
  bareMs.push(await bare());
}
await server.close();
agent.destroy();

// (d) A large account: 5,000 hosts, 50,000 apps.
const bigURL = await startEmulator(['-generate', 'hosts=5000,apps=50000']);
const curlArgs = ['-s', '-o', '/dev/null', '-H', `Authorization: Bearer ${TOKEN}`, `${bigURL}/api/v1/topology`];
function curlMs() {
  const t0 = process.hrtime.bigint();
  const r = spawnSync('curl', curlArgs);
  if (r.status !== 0) throw new Error(`curl failed: ${r.status}`);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}
const big = new Peer(exe, ['mcp'], envFor(bigURL));
await big.initialize();
let largest = 0;
async function page(name, args) {
  const t0 = process.hrtime.bigint();
  const { msg, at } = await big.request('tools/call', { name, arguments: args });
  if (!msg.result || msg.result.isError) throw new Error(`${name} failed: ${JSON.stringify(msg).slice(0, 500)}`);
  largest = Math.max(largest, Buffer.byteLength(JSON.stringify(msg.result.structuredContent)));
  return { ms: Number(at - t0) / 1e6, out: msg.result.structuredContent };
}
const bigRuns = Math.max(5, Math.min(runs, 20));
const firstMs = [], fetchMs = [];
for (let i = 0; i < 2; i++) {
  await page('service_list', {});
  curlMs();
}
for (let i = 0; i < bigRuns; i++) {
  firstMs.push((await page('service_list', {})).ms);
  fetchMs.push(curlMs());
}
// Every page, at the default size and at the largest.
let pages = 0;
for (const [name, args] of [['host_list', {}], ['service_list', {}], ['host_list', { limit: 1000 }], ['service_list', { limit: 1000 }]]) {
  let cursor;
  do {
    const { out } = await page(name, cursor ? { ...args, cursor } : args);
    cursor = out.next_cursor;
    pages++;
  } while (cursor);
}
const peakKiB = big.rssKiB('VmHWM');
await big.close();

const startOurs = median(ours.start), startBase = median(base.start);
const rssOurs = median(ours.rss), rssBase = median(base.rss);
const callMed = median(callMs), bareMed = median(bareMs);
const overhead = callMed - bareMed;
const verdict = (ok) => (ok ? 'goal met' : 'GOAL MISSED');
console.log(`mcp start to initialize result: halvanectl ${startOurs.toFixed(1)} ms, SDK baseline ${startBase.toFixed(1)} ms, ratio ${(startOurs / startBase).toFixed(3)} (goal <= 0.1, ${verdict(startOurs / startBase <= 0.1)}; medians of ${runs})`);
console.log(`mcp resident memory after tools/list: halvanectl ${(rssOurs / 1024).toFixed(1)} MiB, SDK baseline ${(rssBase / 1024).toFixed(1)} MiB, ratio ${(rssOurs / rssBase).toFixed(3)} (goal <= 0.2, ${verdict(rssOurs / rssBase <= 0.2)})`);
console.log(`mcp host_list call ${callMed.toFixed(3)} ms, bare REST (topology + exports) ${bareMed.toFixed(3)} ms, overhead ${overhead.toFixed(3)} ms, ratio ${(callMed / bareMed).toFixed(2)} (goal overhead < 1 ms, ${verdict(overhead < 1)}; medians of ${calls})`);
const firstMed = median(firstMs), fetchMed = median(fetchMs);
console.log(`mcp 5000 hosts: service_list first page ${firstMed.toFixed(1)} ms, curl -s topology ${fetchMed.toFixed(1)} ms, ratio ${(firstMed / fetchMed).toFixed(3)} (goal <= 2, ${verdict(firstMed / fetchMed <= 2)}; medians of ${bigRuns})`);
console.log(`mcp 5000 hosts: peak resident memory over ${pages} pages of host_list and service_list ${(peakKiB / 1024).toFixed(1)} MiB (goal <= 64, ${verdict(peakKiB / 1024 <= 64)})`);
console.log(`mcp 5000 hosts: largest result ${(largest / 1024).toFixed(1)} KiB of JSON (goal <= 256, ${verdict(largest <= 256 * 1024)})`);
process.exit(0);
