// Drives the MCP demo server with the official TypeScript SDK client and
// checks what a real client sees: the handshake, tool and prompt listings,
// structured results validated against output schemas, tool and protocol
// errors, concurrent calls, cancellation, keep-alive pings and the exit at
// end of input.
//
// usage: node run.mjs <path to mcp_demo_server> [http]
// With "http" the same checks run over the Streamable HTTP transport (the
// server's keep-alive pings then come on the session's event stream); the
// checks of the stdio pipe's own life are left out.
// Exits 0 when every check passes, 1 with a message naming the failed check.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const serverPath = process.argv[2];
const overHTTP = process.argv[3] === 'http';
if (!serverPath) {
  console.error('usage: node run.mjs <mcp_demo_server> [http]');
  process.exit(2);
}
const servers = [];
process.on('exit', () => {
  for (const c of servers) if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM');
});

const results = [];
async function check(name, fn) {
  const started = Date.now();
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (err) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}: ${err && err.stack ? err.stack : err}`);
  }
}

// Resolves with the McpError a promise rejects with; fails when it resolves.
async function rpcError(promise) {
  try {
    const value = await promise;
    assert.fail(`expected a JSON-RPC error, got ${JSON.stringify(value)}`);
  } catch (err) {
    if (!(err instanceof McpError)) throw err;
    return err;
  }
}

async function eventually(what, fn, ms = 30000) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > until) assert.fail(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

const KEY = 'demo-key';

// A demo server listening on HTTP, and a transport to it.
async function httpTransport(args, onStderr) {
  const child = spawn(serverPath, ['--http', '127.0.0.1:0', ...args], {
    env: { ...process.env, MCP_DEMO_KEY: KEY }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  servers.push(child);
  child.stderr.on('data', onStderr);
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the demo server ended early (${code})`)));
  });
  const url = /http:\/\/\S+/.exec(line)[0];
  return new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${KEY}` } } });
}

async function connect(args) {
  const client = new Client({ name: 'halvanectl-sdk-test', version: '1.0.0' });
  const errors = [];
  client.onerror = (err) => errors.push(String(err && err.message ? err.message : err));
  let stderr = '';
  const onStderr = (d) => {
    stderr += d.toString();
  };
  const transport = overHTTP
    ? await httpTransport(args, onStderr)
    : new StdioClientTransport({ command: serverPath, args, stderr: 'pipe' });
  transport.stderr?.on('data', onStderr);
  await client.connect(transport);
  // Count the server's keep-alive pings on their way to the SDK's handler.
  let pings = 0;
  const deliver = transport.onmessage;
  transport.onmessage = (message, extra) => {
    if (message.method === 'ping') pings += 1;
    deliver(message, extra);
  };
  return { client, transport, errors, stderr: () => stderr, pings: () => pings };
}

async function stats(client) {
  const r = await client.callTool({ name: 'stats', arguments: {} });
  return r.structuredContent;
}

const text = (result) => result.content.map((c) => c.text).join('\n');

// Over HTTP an answered ping is a request of its own, which a loaded
// machine may take longer to make.
const session = await connect(['--keepalive-ms', overHTTP ? '500' : '150']);
const { client } = session;

await check('handshake', async () => {
  assert.deepEqual(client.getServerVersion(), {
    name: 'mcp-demo',
    title: 'MCP demo server',
    version: '1.2.3',
    websiteUrl: 'https://example.com/mcp-demo',
  });
  assert.deepEqual(client.getServerCapabilities(), { tools: {}, prompts: {} });
  assert.equal(client.getInstructions(), 'A server for protocol tests. Call echo first.');
  assert.deepEqual(await client.ping(), {});
});

await check('tools/list', async () => {
  const { tools, nextCursor } = await client.listTools();
  assert.equal(nextCursor, undefined);
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  assert.deepEqual(Object.keys(byName).sort(), [
    'add', 'broken_output', 'echo', 'fail', 'rendezvous', 'slow', 'stats',
  ]);
  assert.equal(byName.echo.title, 'Echo');
  assert.equal(byName.echo.inputSchema.type, 'object');
  assert.deepEqual(byName.echo.inputSchema.required, ['text']);
  assert.equal(byName.echo.outputSchema.type, 'object');
  assert.deepEqual(byName.add.annotations, { readOnlyHint: true, idempotentHint: true });
  assert.equal(byName.slow.outputSchema, undefined);
  assert.equal(byName.slow.annotations, undefined);
});

await check('structured results pass the client output-schema check', async () => {
  const echo = await client.callTool({ name: 'echo', arguments: { text: 'hi', times: 2, upper: true } });
  assert.deepEqual(echo.structuredContent, { text: 'HIHI' });
  assert.deepEqual(JSON.parse(text(echo)), echo.structuredContent);
  assert.equal(echo.isError, undefined);
  const add = await client.callTool({ name: 'add', arguments: { a: 2, b: 3.5 } });
  assert.deepEqual(add.structuredContent, { sum: 5.5 });
});

await check('invalid arguments are a tool error the handler never sees', async () => {
  const cases = [
    [{ text: 5 }, 'validating "arguments": property "text": want string, got integer'],
    [{ text: 'a', times: 2.5 }, 'validating "arguments": property "times": want integer, got number'],
    [{ text: 'a', loud: true }, 'validating "arguments": unexpected additional property "loud"'],
    [{}, 'validating "arguments": missing properties: "text"'],
  ];
  for (const [args, want] of cases) {
    const r = await client.callTool({ name: 'echo', arguments: args });
    assert.equal(r.isError, true, JSON.stringify(args));
    assert.equal(text(r), want);
    assert.equal(r.structuredContent, undefined);
  }
});

await check('tool failures and protocol errors', async () => {
  const failed = await client.callTool({ name: 'fail', arguments: {} });
  assert.equal(failed.isError, true);
  assert.equal(text(failed), 'fail failed: on purpose\nfix: call echo instead');

  const unknown = await rpcError(client.callTool({ name: 'nope', arguments: {} }));
  assert.equal(unknown.code, -32602);
  assert.match(unknown.message, /unknown tool "nope"/);

  const broken = await rpcError(client.callTool({ name: 'broken_output', arguments: {} }));
  assert.equal(broken.code, -32603);
  assert.match(broken.message, /validating tool output: property "count": want integer, got string/);
});

await check('several calls in flight at once', async () => {
  // Each call waits for the other three, so this only passes when the
  // server runs four at once while it keeps reading.
  const calls = [1, 2, 3, 4].map(() =>
    client.callTool({ name: 'rendezvous', arguments: { key: 'four', parties: 4 } }));
  assert.deepEqual(await client.ping(), {});
  for (const r of await Promise.all(calls)) {
    assert.equal(r.isError, undefined, text(r));
    assert.deepEqual(r.structuredContent, { key: 'four', parties: 4 });
  }
});

await check('cancellation reaches the handler and no answer follows', async () => {
  const before = await stats(client);
  const abort = new AbortController();
  const call = client.callTool({ name: 'slow', arguments: { ms: 60000 } }, undefined, {
    signal: abort.signal,
    timeout: 120000,
  });
  await eventually('the slow call to start', async () =>
    (await stats(client)).slow_started > before.slow_started);
  abort.abort('the user changed their mind');
  await assert.rejects(call);
  await eventually('the handler to see its cancellation', async () =>
    (await stats(client)).slow_cancelled > before.slow_cancelled);
  // A late answer to the cancelled request would surface here.
  await sleep(100);
  assert.deepEqual(session.errors, []);
});

await check('prompts', async () => {
  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts, [{
    name: 'greet',
    title: 'Greet someone',
    description: 'Asks the assistant to greet a person.',
    arguments: [
      { name: 'name', description: 'who to greet', required: true },
      { name: 'style', description: 'formal or casual' },
    ],
  }]);
  const got = await client.getPrompt({ name: 'greet', arguments: { name: 'Ann', style: 'formal' } });
  assert.equal(got.description, 'A formal greeting');
  assert.deepEqual(got.messages, [
    { role: 'user', content: { type: 'text', text: 'Greet Ann in a formal way.' } },
    { role: 'assistant', content: { type: 'text', text: 'Understood.' } },
  ]);
  for (const [params, pattern] of [
    [{ name: 'greet', arguments: {} }, /missing required arguments: "name"/],
    [{ name: 'nope' }, /unknown prompt "nope"/],
    [{ name: 'greet', arguments: { name: 'A', style: 'rude' } }, /style must be formal or casual/],
  ]) {
    const err = await rpcError(client.getPrompt(params));
    assert.equal(err.code, -32602);
    assert.match(err.message, pattern);
  }
});

await check('keep-alive pings are answered and the session stays up', async () => {
  await eventually('three keep-alive pings', async () => session.pings() >= 3);
  const r = await client.callTool({ name: 'echo', arguments: { text: 'still here' } });
  assert.deepEqual(r.structuredContent, { text: 'still here' });
  assert.doesNotMatch(session.stderr(), /keep-alive/);
  assert.deepEqual(session.errors, []);
});

// The call in flight is finished (it ends by itself here), then the server
// exits on its own.
if (!overHTTP) await check('the session ends when the client closes its end', async () => {
  const started = Date.now();
  const pending = client.callTool({ name: 'slow', arguments: { ms: 300 } }).catch(() => {});
  await eventually('the slow call to start', async () => (await stats(client)).slow_started > 1);
  await client.close();
  await pending;
  // The SDK waits 2 s before it resorts to signals.
  assert.ok(Date.now() - started < 1900, `close took ${Date.now() - started} ms`);
});

await check('the client validates structured content on its own', async () => {
  const other = await connect(['--no-validate-output', '--keepalive-ms', '0']);
  try {
    await other.client.listTools();
    const err = await rpcError(other.client.callTool({ name: 'broken_output', arguments: {} }));
    assert.match(err.message, /Structured content does not match the tool's output schema/);
  } finally {
    await other.client.close();
  }
});

if (!overHTTP) await check('raw stdio: protocol-only output; at end of input the call in flight is answered, then exit 0', async () => {
  const child = spawn(serverPath, ['--keepalive-ms', '0', '--call-timeout-ms', '500'], { stdio: ['pipe', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let out = '';
  const lines = [];
  child.stdout.on('data', (d) => {
    out += d.toString();
    let nl;
    while ((nl = out.indexOf('\n')) >= 0) {
      lines.push(out.slice(0, nl));
      out = out.slice(nl + 1);
    }
  });
  const send = (m) => child.stdin.write(`${JSON.stringify(m)}\n`);
  send({ jsonrpc: '2.0', id: 0, method: 'initialize', params: {
    protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'raw', version: '0' } } });
  send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'slow', arguments: { ms: 60000 } } });
  send({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'stats' } });
  await eventually('the first answers', async () => lines.length >= 2);
  const started = Date.now();
  child.stdin.end();
  const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
  const { code, signal } = await exited;
  clearTimeout(timer);
  assert.equal(signal, null, 'the server had to be killed');
  assert.equal(code, 0);
  // Well short of the minute the slow call would take: it ended at its own
  // deadline, and its answer was written before the exit.
  assert.ok(Date.now() - started < 30000, `exit took ${Date.now() - started} ms`);
  assert.equal(out, '', 'a partial line was left on standard output');
  const msgs = lines.map((l) => JSON.parse(l));
  for (const m of msgs) assert.equal(m.jsonrpc, '2.0');
  assert.equal(msgs[0].result.protocolVersion, '2024-11-05');
  assert.deepEqual(msgs.map((m) => m.id), [0, 2, 1]);
  assert.equal(msgs[2].result.isError, true);
});

const failed = results.filter((r) => !r.ok);
if (failed.length > 0) {
  console.error(`${failed.length} of ${results.length} checks failed: ${failed.map((r) => r.name).join('; ')}`);
  process.exit(1);
}
console.log(`all ${results.length} checks passed`);
process.exit(0);
