// What only `halvanectl mcp -http` has to show, beside the conformance
// checks halvanectl.mjs runs over it: sessions side by side, the answers to
// requests that may not reach the tools (key, Origin, Host, size, session),
// the refusal of a remote address, the stored key, a client that vanishes
// mid-call, and a shutdown that lets the call in flight finish.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { connect as netConnect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

export const HTTP_KEY = 'sdk-http-key';

// Starts `halvanectl mcp -http listen ...args` and resolves once it has
// printed its address.
export async function startHTTP(exe, args, env, listen = '127.0.0.1:0') {
  const child = spawn(exe, ['mcp', '-http', listen, ...args], {
    env: { HALVANE_MCP_HTTP_KEY: HTTP_KEY, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const url = await new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => {
      stderr += d.toString();
      const m = /listening on (http:\/\/\S+)/.exec(stderr);
      if (m) resolve(m[1]);
    });
    exited.then((st) => reject(new Error(`mcp -http ended early (${JSON.stringify(st)}): ${stderr}`)));
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    return exited;
  };
  return { child, url, port: Number(new URL(url).port), stderr: () => stderr, exited, stop };
}

const HEADERS = {
  Authorization: `Bearer ${HTTP_KEY}`,
  'Content-Type': 'application/json',
  Accept: 'application/json, text/event-stream',
  Connection: 'close',
};
const INITIALIZE = JSON.stringify({
  jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});
const LIST = JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/list' });

// One request on a connection of its own; undefined header values are left
// out.
function raw(url, { method = 'POST', headers = {}, body } = {}) {
  const h = Object.fromEntries(Object.entries({ ...HEADERS, ...headers }).filter(([, v]) => v !== undefined));
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers: h, agent: false }, (res) => {
      let data = '';
      res.on('data', (d) => { data += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

function sdkClient(url, key = HTTP_KEY) {
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${key}` } } });
  return { client: new Client({ name: 'halvanectl-http-test', version: '1.0.0' }), transport };
}

async function eventually(what, fn, ms = 60000) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > until) assert.fail(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

// A Console that takes every request and answers none until released.
async function holdingConsole() {
  const held = [];
  const server = createServer((req, res) => {
    const h = { path: req.url, closed: false, res };
    res.on('close', () => { h.closed = true; });
    held.push(h);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    held,
    release(status, body) {
      for (const h of held) if (!h.closed) h.res.writeHead(status, { 'Content-Type': 'application/json' }).end(body);
    },
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

const counts = (pid) => ({ threads: readdirSync(`/proc/${pid}/task`).length, fds: readdirSync(`/proc/${pid}/fd`).length });

async function initSession(url) {
  const r = await raw(url, { body: INITIALIZE });
  assert.equal(r.status, 200, r.body);
  return r.headers['mcp-session-id'];
}

export async function httpChecks({ check, exe, env, ok }) {
  await check('HTTP: two clients at once in sessions of their own; an ended session answers 404', async () => {
    const srv = await startHTTP(exe, [], env());
    try {
      const a = sdkClient(srv.url);
      const b = sdkClient(srv.url);
      await Promise.all([a.client.connect(a.transport), b.client.connect(b.transport)]);
      const ida = a.transport.sessionId;
      assert.match(ida, /^[0-9a-f]{32}$/);
      assert.notEqual(ida, b.transport.sessionId);
      const [la, lb] = await Promise.all([ok(a.client, 'host_list'), ok(b.client, 'host_list')]);
      assert.deepEqual(la.hosts, lb.hosts);
      await a.transport.terminateSession();
      const gone = await raw(srv.url, { headers: { 'Mcp-Session-Id': ida, 'MCP-Protocol-Version': '2025-06-18' }, body: LIST });
      assert.equal(gone.status, 404, gone.body);
      await ok(b.client, 'host_list');
      await a.client.close();
      await b.client.close();
    } finally {
      assert.deepEqual(await srv.stop(), { code: 0, signal: null }, srv.stderr());
    }
  });

  await check('HTTP: key, Origin, Host, size, session and version are checked first', async () => {
    const srv = await startHTTP(exe, [], env());
    try {
      const sid = await initSession(srv.url);
      const big = JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'tools/list', params: { pad: 'x'.repeat(16 << 20) } });
      const inSession = { 'Mcp-Session-Id': sid };
      for (const [name, headers, body, status] of [
        ['no key', { Authorization: undefined }, INITIALIZE, 401],
        ['a wrong key', { Authorization: 'Bearer sdk-http-kex' }, INITIALIZE, 401],
        ['a foreign Origin', { Origin: 'https://evil.example' }, INITIALIZE, 403],
        ['a loopback Origin', { Origin: 'http://localhost:6274' }, INITIALIZE, 200],
        ['a foreign Host', { Host: `evil.example:${srv.port}` }, INITIALIZE, 421],
        ['a body over the line limit', inSession, big, 413],
        ['no session', {}, LIST, 400],
        ['an unknown session', { 'Mcp-Session-Id': 'f'.repeat(32) }, LIST, 404],
        ['an unsupported protocol version', { ...inSession, 'MCP-Protocol-Version': '1999-01-01' }, LIST, 400],
        ['a known session', inSession, LIST, 200],
      ]) {
        const r = await raw(srv.url, { headers, body });
        assert.equal(r.status, status, `${name}: ${r.status} ${r.body.slice(0, 200)}`);
        if (status === 401) {
          assert.match(r.headers['www-authenticate'] ?? '', /^Bearer/, name);
          assert.equal(r.headers['mcp-session-id'], undefined, name);
        }
        if (status >= 400) assert.ok(JSON.parse(r.body).error.message, name);
      }
    } finally {
      assert.deepEqual(await srv.stop(), { code: 0, signal: null }, srv.stderr());
    }
  });

  await check('HTTP: a non-loopback address needs -http-allow-remote, which warns', async () => {
    const refused = spawnSync(exe, ['mcp', '-http', '0.0.0.0:0'], { env: { HALVANE_MCP_HTTP_KEY: HTTP_KEY, ...env() }, encoding: 'utf8' });
    assert.equal(refused.status, 2, refused.stderr);
    assert.match(refused.stderr, /-http 0\.0\.0\.0:0 is not a loopback address: .*add -http-allow-remote/);
    const srv = await startHTTP(exe, ['-http-allow-remote'], env(), '0.0.0.0:0');
    try {
      assert.match(srv.stderr(), new RegExp(`WARNING: anyone who can reach 0\\.0\\.0\\.0:${srv.port} and holds the key`));
      const r = await raw(`http://127.0.0.1:${srv.port}/mcp`, { body: INITIALIZE });
      assert.equal(r.status, 200, r.body);
    } finally {
      assert.deepEqual(await srv.stop(), { code: 0, signal: null }, srv.stderr());
    }
  });

  await check('HTTP: without HALVANE_MCP_HTTP_KEY a key is made, stored 0600 beside the token, and kept', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'hv-mcp-key-'));
    try {
      const e = { ...env(), HALVANE_CONFIG_DIR: dir, HALVANE_MCP_HTTP_KEY: '' };
      const first = await startHTTP(exe, [], e);
      const snippet = JSON.parse(/agent host configuration: (.*)/.exec(first.stderr())[1]);
      const entry = snippet.mcpServers.halvane;
      assert.equal(entry.url, first.url);
      const key = /^Bearer ([0-9a-f]{64})$/.exec(entry.headers.Authorization)[1];
      assert.equal(readFileSync(join(dir, 'mcp-http-key'), 'utf8'), `${key}\n`);
      assert.equal(statSync(join(dir, 'mcp-http-key')).mode & 0o777, 0o600);
      assert.equal((await raw(first.url, { headers: { Authorization: `Bearer ${key}` }, body: INITIALIZE })).status, 200);
      assert.deepEqual(await first.stop(), { code: 0, signal: null });
      const second = await startHTTP(exe, [], e);
      assert.match(second.stderr(), new RegExp(`"Authorization":"Bearer ${key}"`));
      assert.deepEqual(await second.stop(), { code: 0, signal: null });
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  await check('HTTP: a client that vanishes mid-call leaves no thread or socket behind', async () => {
    const slow = await holdingConsole();
    const srv = await startHTTP(exe, [], { ...env(), HALVANE_CONSOLE: slow.url });
    try {
      const sid = await initSession(srv.url);
      const pid = srv.child.pid;
      const base = counts(pid);
      const body = JSON.stringify({ jsonrpc: '2.0', id: 5, method: 'tools/call', params: { name: 'host_list', arguments: {} } });
      const sock = netConnect(srv.port, '127.0.0.1');
      sock.on('error', () => {});
      sock.write(`POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${srv.port}\r\nAuthorization: Bearer ${HTTP_KEY}\r\n` +
        `Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\nMcp-Session-Id: ${sid}\r\n` +
        `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
      await eventually('the call to reach the Console', async () => slow.held.length > 0);
      const during = counts(pid);
      assert.ok(during.threads > base.threads && during.fds > base.fds, JSON.stringify({ base, during }));
      sock.destroy();
      await eventually('the Console request to be dropped', async () => slow.held.every((h) => h.closed));
      await eventually('threads and sockets back to where they were', async () => {
        const now = counts(pid);
        return now.threads <= base.threads && now.fds <= base.fds;
      });
    } finally {
      assert.deepEqual(await srv.stop(), { code: 0, signal: null }, srv.stderr());
      await slow.close();
    }
  });

  await check('HTTP: SIGTERM stops accepting, lets the call in flight finish, then exits 0', async () => {
    const slow = await holdingConsole();
    const srv = await startHTTP(exe, [], { ...env(), HALVANE_CONSOLE: slow.url });
    try {
      const { client, transport } = sdkClient(srv.url);
      await client.connect(transport);
      const call = client.callTool({ name: 'host_list', arguments: {} });
      await eventually('the call to reach the Console', async () => slow.held.length > 0);
      srv.child.kill('SIGTERM');
      await eventually('the listener to close', () => new Promise((resolve) => {
        const s = netConnect(srv.port, '127.0.0.1');
        s.on('connect', () => { s.destroy(); resolve(false); });
        s.on('error', () => resolve(true));
      }));
      slow.release(401, '{"error":"unauthorized","message":"token revoked"}');
      const r = await call;
      assert.equal(r.isError, true);
      assert.match(r.content[0].text, /^host_list failed: unauthorized\n/);
      assert.deepEqual(await srv.exited, { code: 0, signal: null }, srv.stderr());
      await client.close();
    } finally {
      await srv.stop();
      await slow.close();
    }
  });
}
