// Drives `halvanectl mcp` with the official TypeScript SDK client against a
// scripted Console: the handshake, the tool listing, a call of every tool
// with its structured result checked against its output schema by the SDK,
// argument and unknown-tool errors, calls in flight together, read-only and
// no-token modes, and the exit at end of input.
//
// usage: node halvanectl.mjs <halvanectl> <fake_console>
// Exits 0 when every check passes, 1 with a message naming the failed check.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const [exe, consoleExe] = process.argv.slice(2);
if (!exe || !consoleExe) {
  console.error('usage: node halvanectl.mjs <halvanectl> <fake_console>');
  process.exit(2);
}

let failed = 0;
async function check(name, fn) {
  const started = Date.now();
  try {
    await fn();
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (err) {
    failed += 1;
    console.log(`FAIL ${name}: ${err && err.stack ? err.stack : err}`);
  }
}

const fake = spawn(consoleExe, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const consoleURL = await new Promise((resolve, reject) => {
  createInterface({ input: fake.stdout }).once('line', resolve);
  fake.once('exit', () => reject(new Error('the scripted Console ended early')));
});

const configDir = mkdtempSync(join(tmpdir(), 'hv-mcp-sdk-'));
function env(token) {
  const e = { ...process.env, HALVANE_CONFIG_DIR: configDir, HALVANE_CONSOLE: consoleURL, HALVANE_NO_UPDATE_CHECK: '1' };
  delete e.HALVANE_TOKEN;
  delete e.CONSOLE_TOKEN;
  if (token) e.HALVANE_TOKEN = token;
  return e;
}

async function connect(args, token = 'hvt_sdk') {
  const client = new Client({ name: 'halvanectl-sdk-test', version: '1.0.0' });
  const transport = new StdioClientTransport({ command: exe, args: ['mcp', ...args], env: env(token), stderr: 'pipe' });
  let stderr = '';
  transport.stderr?.on('data', (d) => {
    stderr += d.toString();
  });
  await client.connect(transport);
  return { client, stderr: () => stderr };
}

const text = (result) => result.content.map((c) => c.text).join('\n');
const toolNames = async (client) => (await client.listTools()).tools.map((t) => t.name);

const { client } = await connect([]);

await check('handshake', async () => {
  const v = client.getServerVersion();
  assert.equal(v.name, 'halvane');
  assert.equal(v.title, 'Halvane');
  assert.ok(v.version.length > 0);
  assert.match(client.getInstructions(), /^Halvane connects private machines/);
  assert.doesNotMatch(client.getInstructions(), /READ-ONLY/);
});

await check('tools/list', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), [
    'host_enroll', 'host_list', 'host_remove', 'host_reverse_proxy_enable', 'host_reverse_proxy_disable',
    'service_list', 'service_status',
  ]);
  for (const t of tools) {
    assert.equal(t.inputSchema.type, 'object');
    assert.equal(t.outputSchema.type, 'object');
    assert.match(t.description, /Requires an API token with the .* scope\.$/);
  }
});

// The SDK checks every structured result against the tool's output schema
// (it has them from tools/list) and throws when one does not match.
const calls = [
  ['host_list', {}, (s) => assert.equal(s.summary, '2 host(s), 1 online.')],
  ['host_enroll', { host_name: 'vm3', flavor: 'all' }, (s) => {
    assert.equal(s.daemon, 'alice/alice-vm3');
    assert.equal(s.commands.length, 2);
    assert.match(s.commands[0].command, /^curl -fsSL https:\/\/127\.0\.0\.1\/install\.sh \| sudo sh -s -- --system \\\n/);
    assert.equal(s.warnings.length, 1);
  }],
  ['host_remove', { daemon: 'alice/gw', confirm: true }, (s) => assert.deepEqual(s.removed, [
    'app alice/gw/db', 'gateway port 25565/tcp -> alice/vm1/web on this host', 'proxy port 127.0.0.1:5432 on alice/vm1 -> alice/gw/db',
  ])],
  ['host_reverse_proxy_enable', { daemon: 'alice/gw' }, (s) => assert.equal(s.enabled, true)],
  ['host_reverse_proxy_disable', { daemon: 'alice/gw' }, (s) => assert.equal(s.enabled, false)],
  ['service_list', {}, (s) => {
    assert.equal(s.kind, 'all');
    assert.equal(s.exports[0].public_url, 'https://web-alice.halvane.test');
    assert.equal(s.gateways[0].state, 'active');
    assert.equal(s.candidates[0].example_call.app, 'api');
  }],
  ['service_status', { target: 'alice/vm1/web' }, (s) => {
    assert.equal(s.uptime.buckets, '#');
    assert.match(s.diagnosis[0], /^Healthy:/);
  }],
];
for (const [name, args, verify] of calls) {
  await check(`call ${name}`, async () => {
    const r = await client.callTool({ name, arguments: args });
    assert.ok(!r.isError, text(r));
    assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
    verify(r.structuredContent);
  });
}

await check('invalid arguments are a tool error', async () => {
  const r = await client.callTool({ name: 'service_list', arguments: { kind: '' } });
  assert.equal(r.isError, true);
  assert.match(text(r), /^validating "arguments": /);
  const extra = await client.callTool({ name: 'host_list', arguments: { x: 1 } });
  assert.equal(extra.isError, true);
  const dry = await client.callTool({ name: 'host_remove', arguments: { daemon: 'alice/vm1', confirm: false } });
  assert.equal(dry.isError, true);
  assert.match(text(dry), /^host_remove failed: invalid_argument\nconfirm was false, so nothing was deleted/);
});

await check('unknown tool', async () => {
  try {
    const r = await client.callTool({ name: 'watchdog_create', arguments: {} });
    assert.equal(r.isError, true, JSON.stringify(r));
  } catch (err) {
    assert.ok(err instanceof McpError, String(err));
  }
});

await check('several calls in flight', async () => {
  const rs = await Promise.all([
    client.callTool({ name: 'host_list', arguments: {} }),
    client.callTool({ name: 'service_list', arguments: { kind: 'apps' } }),
    client.callTool({ name: 'service_status', arguments: { target: 'alice/gw' } }),
    client.callTool({ name: 'host_list', arguments: {} }),
    client.callTool({ name: 'service_status', arguments: { target: 'alice/nope' } }),
  ]);
  assert.deepEqual(rs.map((r) => Boolean(r.isError)), [false, false, false, false, true]);
  assert.equal(rs[2].structuredContent.kind, 'host');
});

await client.close();

await check('read-only mode', async () => {
  const ro = await connect(['-read-only']);
  assert.deepEqual(await toolNames(ro.client), ['host_list', 'service_list', 'service_status']);
  assert.match(ro.client.getInstructions(), /This server is running in READ-ONLY mode/);
  await ro.client.close();
});

await check('no-token mode', async () => {
  const nt = await connect([], '');
  assert.equal((await toolNames(nt.client)).length, 7);
  const r = await nt.client.callTool({ name: 'host_list', arguments: {} });
  assert.equal(r.isError, true);
  assert.match(text(r), /^host_list failed: unauthorized\nno API token is configured for this MCP server: unauthorized\nfix: /);
  assert.equal(nt.stderr().split('no API token: serving tools').length, 2);
  await nt.client.close();
});

await check('exit 0 at end of input', async () => {
  const child = spawn(exe, ['mcp'], { env: env('hvt_sdk'), stdio: ['pipe', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let out = '';
  child.stdout.on('data', (d) => { out += d.toString(); });
  child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {
    protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } }) + '\n');
  const started = Date.now();
  child.stdin.end();
  const { code, signal } = await exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.ok(Date.now() - started < 5000);
  for (const line of out.split('\n').filter(Boolean)) assert.equal(JSON.parse(line).jsonrpc, '2.0');
});

fake.stdin.end();
rmSync(configDir, { recursive: true, force: true });
process.exit(failed ? 1 : 0);
