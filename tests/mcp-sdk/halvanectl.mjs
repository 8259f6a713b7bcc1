// Drives `halvanectl mcp` with the official TypeScript SDK client against the
// local Console emulator: the handshake, the tool listing, a call of every
// tool with its structured result checked against its output schema by the
// SDK, the tools that change the account (read back through the listings
// and the other tools), the diagnosis of every seeded watchdog and uptime
// monitor, the prompts, argument and unknown-tool errors, calls
// in flight together, every page of a large account, read-only and
// no-token modes, every error code a Console refusal can become, and the
// exit at end of input. Refusals the
// emulator has no reason to give (quota, rate limit, server failure, an
// older Console) and reads that fail right after a change come from a small
// scripted Console.
//
// usage: node halvanectl.mjs <halvanectl> <halvane-devconsole> <fake_console>
// Exits 0 when every check passes, 1 with a message naming the failed check.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const [exe, devconsoleExe, fakeExe] = process.argv.slice(2);
if (!exe || !devconsoleExe || !fakeExe) {
  console.error('usage: node halvanectl.mjs <halvanectl> <halvane-devconsole> <fake_console>');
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

const workDir = mkdtempSync(join(tmpdir(), 'hv-mcp-sdk-'));
const children = [];

// Starts a helper that prints its address on its first line and returns the
// address (the first http:// URL on that line).
async function startPrinting(cmd, args, stdin = 'ignore') {
  const child = spawn(cmd, args, { stdio: [stdin, 'pipe', 'inherit'] });
  children.push(child);
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`${cmd} ended early (${code})`)));
  });
  const url = /http:\/\/[^\s)]+/.exec(line);
  if (!url) throw new Error(`${cmd} printed no address: ${line}`);
  return { child, url: url[0] };
}

function stopChildren() {
  for (const c of children) {
    if (c.exitCode === null && c.signalCode === null) process.kill(c.pid, 'SIGTERM');
  }
}
process.on('exit', stopChildren);

// The demo account, plus a token that may only read: the scope refusals
// then come from the emulator's own scope check.
const TOKEN = 'hvt_sdk';
const READ_TOKEN = 'hvt_sdk_read';
const SIGNALS_TOKEN = 'hvt_sdk_signals';
const dump = spawnSync(devconsoleExe, ['-dump'], { encoding: 'utf8' });
assert.equal(dump.status, 0, dump.stderr);
const account = JSON.parse(dump.stdout);
account.tokens = [...(account.tokens ?? []), { token: READ_TOKEN, scopes: ['read'] },
  { token: SIGNALS_TOKEN, scopes: ['signals'] }];
const accountFile = join(workDir, 'account.json');
writeFileSync(accountFile, JSON.stringify(account));

const emulator = await startPrinting(devconsoleExe, ['-token', TOKEN, '-listen', '127.0.0.1:0', '-account', accountFile]);
const scripted = await startPrinting(fakeExe, [], 'pipe');

// A loopback port nothing listens on.
const closedURL = await new Promise((resolve) => {
  const s = createServer().listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => resolve(`http://127.0.0.1:${port}`));
  });
});

function env(token, consoleURL = emulator.url) {
  const e = { ...process.env, HALVANE_CONFIG_DIR: join(workDir, 'config'), HALVANE_CONSOLE: consoleURL, HALVANE_NO_UPDATE_CHECK: '1' };
  delete e.HALVANE_TOKEN;
  delete e.CONSOLE_TOKEN;
  if (token) e.HALVANE_TOKEN = token;
  return e;
}

async function connect(args, token = TOKEN, consoleURL = emulator.url) {
  const client = new Client({ name: 'halvanectl-sdk-test', version: '1.0.0' });
  const transport = new StdioClientTransport({ command: exe, args: ['mcp', ...args], env: env(token, consoleURL), stderr: 'pipe' });
  let stderr = '';
  transport.stderr?.on('data', (d) => {
    stderr += d.toString();
  });
  await client.connect(transport);
  return { client, stderr: () => stderr };
}

// Every tool this build serves, in table order.
const TOOLS = [
  'host_enroll', 'host_list', 'host_remove', 'host_reverse_proxy_enable', 'host_reverse_proxy_disable',
  'web_default_site_get', 'web_default_site_set', 'service_list', 'service_status', 'service_export_add',
  'service_export_remove', 'service_reverse_proxy_add', 'service_gateway_add', 'service_gateway_remove',
  'service_proxy_port_add', 'service_proxy_port_remove', 'service_viewer_add', 'service_viewer_remove',
  'domain_list', 'domain_add', 'domain_verify', 'domain_bind', 'domain_front', 'domain_unbind', 'domain_remove',
  'watchdog_create', 'watchdog_list', 'watchdog_update', 'watchdog_pause', 'watchdog_resume', 'watchdog_delete',
  'watchdog_troubleshoot', 'uptime_create', 'uptime_list', 'uptime_update', 'uptime_pause', 'uptime_resume',
  'uptime_delete', 'uptime_status', 'uptime_outages',
  'signal_send', 'signal_list', 'signal_status', 'signal_resolve', 'signal_update', 'signal_delete',
  'signal_source_create', 'signal_source_list', 'signal_source_delete',
  'files_folder_list', 'files_folder_enable', 'files_folder_disable',
];
// The tools each prompt drives: a prompt is offered when the server lists
// all of them, and in read-only mode only when they all read.
const PROMPT_TOOLS = {
  onboard_host: ['host_enroll', 'host_list'],
  review_fleet: ['host_list', 'service_list'],
  publish_app: ['service_list', 'service_export_add', 'service_status'],
  remove_host: ['host_list', 'service_list', 'host_remove'],
  troubleshoot_watchdog: ['watchdog_list', 'watchdog_troubleshoot'],
};
const offered = (listed) => Object.keys(PROMPT_TOOLS).filter((p) => PROMPT_TOOLS[p].every((t) => listed.includes(t)));

const text = (result) => result.content.map((c) => c.text).join('\n');
const toolNames = async (client) => (await client.listTools()).tools.map((t) => t.name);

// A successful call: the SDK has already checked the structured result
// against the tool's output schema (it has them from tools/list) and throws
// when one does not match; the text item must carry the same object.
async function ok(client, name, args = {}) {
  const r = await client.callTool({ name, arguments: args });
  assert.ok(!r.isError, `${name}: ${text(r)}`);
  assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
  return r.structuredContent;
}
async function toolError(client, name, args) {
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.isError, true, `${name} succeeded: ${text(r)}`);
  assert.equal(r.structuredContent, undefined);
  return text(r);
}
// An argument error: the tool's name, invalid_argument, the detail, a fix.
async function argError(client, name, args, detail) {
  const t = await toolError(client, name, args);
  assert.match(t, new RegExp(`^${name} failed: invalid_argument\n`), t);
  assert.ok(t.split('\n')[1].startsWith(detail), t);
  assert.match(t, /\nfix: \S/, t);
  return t;
}
// The JSON-RPC error a request must fail with.
async function rpcError(promise) {
  try {
    await promise;
  } catch (err) {
    assert.ok(err instanceof McpError, String(err));
    return err;
  }
  assert.fail('the request succeeded');
}
const listKind = async (client, kind) => ok(client, 'service_list', { kind });

const mine = account.hosts.filter((h) => h.name.startsWith(`${account.username}/`));
const isOnline = (h) => Boolean(h.remote_addr);
const hostNamed = (list, name) => list.hosts.find((h) => h.daemon === name);
// The switch is left out of a host's entry while it is off.
const proxyOn = (list, name) => Boolean(hostNamed(list, name).reverse_proxy_enabled);

// What the user does at their DNS provider, through the emulator's hook.
async function publishDNS(domain, records = 'all') {
  const r = await fetch(`${emulator.url}/api/dev/dns`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${TOKEN}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ domain, records }),
  });
  assert.equal(r.status, 200, await r.text());
}

try {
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
    assert.deepEqual(tools.map((t) => t.name), TOOLS);
    const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
    assert.deepEqual(byName.uptime_create.inputSchema.properties.kind.enum, ['http', 'tcp']);
    assert.deepEqual(byName.uptime_update.inputSchema.properties.origin.enum, ['edge', 'daemon']);
    assert.deepEqual(byName.uptime_status.inputSchema.properties.window.enum, ['hour', 'day', 'week']);
    assert.deepEqual(byName.watchdog_troubleshoot.inputSchema.properties.range.enum, ['day', 'month', 'quarter']);
    assert.deepEqual(byName.watchdog_create.inputSchema.required, ['name', 'period']);
    for (const t of tools) {
      assert.equal(t.inputSchema.type, 'object');
      assert.equal(t.outputSchema.type, 'object');
      // signal_delete needs a credential no token scope covers, and says so.
      if (t.name === 'signal_delete') assert.match(t.description, /no API token scope covers it/);
      else assert.match(t.description, /Requires an API token with the .* scope\.$/);
    }
  });

  await check('call host_list', async () => {
    const s = await ok(client, 'host_list');
    const hosts = s.hosts.map((h) => h.daemon);
    assert.ok(hosts.length >= mine.length, `only ${hosts}`);
    for (const h of mine) assert.ok(hosts.includes(h.name), `${h.name} missing from ${hosts}`);
    assert.deepEqual(hosts, [...hosts].sort());
    assert.equal(s.summary, `${hosts.length} host(s), ${s.hosts.filter((h) => h.online).length} online.`);
    for (const h of mine) assert.equal(hostNamed(s, h.name).online, isOnline(h), h.name);
    assert.equal(proxyOn(s, 'alice/gw'), true);
  });

  await check('call host_enroll', async () => {
    const s = await ok(client, 'host_enroll', { host_name: 'vm9', flavor: 'all' });
    assert.equal(s.daemon, 'alice/vm9');
    assert.ok(s.commands.length >= 2);
    assert.match(s.commands[0].command, /^curl -fsSL /);
    // The emulator is on loopback, so the install command only works there.
    assert.equal(s.warnings.length, 1);
    assert.match(s.warnings[0], /loopback or a private address/);
  });

  await check('call service_list', async () => {
    const s = await ok(client, 'service_list');
    assert.equal(s.kind, 'all');
    const listed = s.exports.map((x) => x.target);
    for (const { export: e } of account.exports) assert.ok(listed.includes(`${e.daemon}/${e.name}`), `${e.daemon}/${e.name} missing from ${listed}`);
    assert.ok(s.gateways.length > 0);
    assert.ok(s.candidates.length > 0);
    for (const c of s.candidates) assert.equal(typeof c.example_call, 'object');
    for (const kind of ['apps', 'exports', 'gateways', 'candidates']) assert.equal((await ok(client, 'service_list', { kind })).kind, kind);
  });

  await check('call service_status', async () => {
    const app = await ok(client, 'service_status', { target: 'alice/web1/site' });
    assert.equal(app.kind, 'app');
    assert.ok(app.diagnosis.length > 0);
    const host = await ok(client, 'service_status', { target: 'alice/web1' });
    assert.equal(host.kind, 'host');
    const missing = await toolError(client, 'service_status', { target: 'alice/nope' });
    assert.match(missing, /^service_status failed: /);
  });

  await check('reverse proxy switch is read back', async () => {
    let s = await ok(client, 'host_reverse_proxy_disable', { daemon: 'alice/gw' });
    assert.deepEqual([s.daemon, s.enabled], ['alice/gw', false]);
    assert.equal(proxyOn(await ok(client, 'host_list'), 'alice/gw'), false);
    s = await ok(client, 'host_reverse_proxy_enable', { daemon: 'alice/gw' });
    assert.deepEqual([s.daemon, s.enabled], ['alice/gw', true]);
    assert.equal(proxyOn(await ok(client, 'host_list'), 'alice/gw'), true);
  });

  await check('domain tools through the life cycle', async () => {
    let list = await ok(client, 'domain_list');
    assert.ok(list.domains.some((d) => d.domain === 'www.example.com' && d.serving), JSON.stringify(list.domains));
    assert.match(list.summary, /^\d+ custom domain\(s\), \d+ serving\.$/);

    // An exact name with an app: the app waits until ownership is proven.
    const added = await ok(client, 'domain_add', { domain: 'blog.example.com', target: 'alice/web1/api' });
    assert.equal(added.domain.state, 'pending_dns');
    assert.deepEqual(added.domain.dns_records.map((r) => r.type), ['TXT', 'CNAME']);
    assert.equal(added.next_steps.length, 3);
    let v = await ok(client, 'domain_verify', added.domain.verify_args);
    assert.equal(v.active, false);
    assert.match(v.summary, /the ownership TXT record was not found/);
    await publishDNS('blog.example.com');
    v = await ok(client, 'domain_verify', added.domain.verify_args);
    assert.equal(v.active, true);
    const again = await ok(client, 'domain_add', { domain: 'blog.example.com', target: 'alice/web1/api' });
    assert.equal(again.domain.target, 'alice/web1/api');
    v = await ok(client, 'domain_verify', { domain: 'blog.example.com' });
    assert.equal(v.url, 'https://blog.example.com');
    const moved = await ok(client, 'domain_bind', { host: 'blog.example.com', target: 'alice/web1/docs' });
    assert.equal(moved.previous, 'alice/web1/api');
    assert.match(moved.summary, /^Re-pointed blog\.example\.com from alice\/web1\/api to alice\/web1\/docs\./);

    // A wildcard: nothing binds before it verifies, then any label does.
    const wc = await ok(client, 'domain_add', { domain: '.lab.example.com' });
    assert.equal(wc.domain.domain, '*.lab.example.com');
    assert.match(await toolError(client, 'domain_bind', { host: 'api.lab.example.com', target: 'alice/web1/api' }),
      /^domain_bind failed: conflict\n.*409 domain_unverified/);
    await publishDNS('*.lab.example.com');
    v = await ok(client, 'domain_verify', wc.domain.verify_args);
    assert.equal(v.domain.state, 'active_cert_paused');
    assert.equal(v.url, undefined);
    const b = await ok(client, 'domain_bind', { host: 'api.lab.example.com', target: 'alice/web1/api' });
    assert.equal(b.binding.serving, true);
    assert.match(await toolError(client, 'domain_add', { domain: 'web.lab.example.com' }),
      /already covered by the wildcard \*\.lab\.example\.com/);
    assert.match(await toolError(client, 'domain_bind', { host: 'a.b.lab.example.com', target: 'alice/web1/api' }),
      /^domain_bind failed: invalid_request\n/);

    const front = await ok(client, 'domain_front', { domain: '*.lab.example.com', front: 'node', node: 'alice/gw' });
    assert.match(front.summary, /NOT serving right now/);
    assert.deepEqual(front.domain.dns_records.map((r) => [r.type, r.value]).slice(1), [['A', '198.51.100.4']]);
    assert.equal(front.warnings.length, 2);

    list = await ok(client, 'domain_list');
    const lab = list.domains.find((d) => d.domain === '*.lab.example.com');
    const dry = await toolError(client, 'domain_unbind', { ...lab.bindings[0].unbind_args, confirm: false });
    assert.match(dry, /^domain_unbind failed: invalid_argument\nconfirm was false, so nothing changed/);
    assert.equal((await ok(client, 'domain_unbind', lab.bindings[0].unbind_args)).removed, 'api.lab.example.com');
    await ok(client, 'domain_remove', lab.remove_args);
    // Forced: the hostname goes with its domain.
    const blog = list.domains.find((d) => d.domain === 'blog.example.com');
    assert.equal((await ok(client, 'domain_remove', blog.remove_args)).removed, 'custom domain blog.example.com');
    list = await ok(client, 'domain_list');
    assert.ok(!list.domains.some((d) => ['blog.example.com', '*.lab.example.com'].includes(d.domain)));
    assert.match(await toolError(client, 'domain_verify', { domain: 'blog.example.com' }), /^domain_verify failed: not_found\n/);
  });

  await check('service_export_add and _remove, read back through the other tools', async () => {
    // A container port the host reports: no warning, and pending until the
    // host applies it, which host_list and service_status both show.
    const s = await ok(client, 'service_export_add', { daemon: 'alice/web1', container: 'coredns', port: 53, proto: 'udp' });
    assert.equal(s.target, 'alice/web1/coredns');
    assert.equal(s.warnings, undefined);
    assert.deepEqual(s.remove_args, { daemon: 'alice/web1', app: 'coredns', confirm: true });
    const row = (await listKind(client, 'exports')).exports.find((e) => e.target === 'alice/web1/coredns');
    assert.deepEqual(row.remove_args, s.remove_args);
    assert.ok(hostNamed(await ok(client, 'host_list'), 'alice/web1').pending_exports.includes('coredns'));
    const st = await ok(client, 'service_status', { target: 'alice/web1/coredns' });
    assert.equal(st.publications.exports.length, 1);
    assert.match(st.diagnosis[0], /has not applied it yet/);
    assert.match((await toolError(client, 'service_export_add', { daemon: 'alice/web1', container: 'coredns', port: 53, proto: 'udp' })),
      /^service_export_add failed: conflict\n/);

    // A public http host-port export behind the sign-in: the minted URL,
    // said to be unconfirmed while the route is not published.
    const pub = await ok(client, 'service_export_add', {
      daemon: 'alice/db1', host: '127.0.0.1', port: 9100, app: 'metrics2', public: true, auth: 'halvane' });
    assert.equal(pub.public_url, 'https://metrics2-alice.halvane.test');
    assert.equal(pub.auth, 'halvane');
    assert.match(pub.warnings[0], /^the Console has not published this route yet/);
    assert.ok(pub.next_steps.some((n) => n.startsWith('Only you can open it right now. Call service_viewer_add')));

    await argError(client, 'service_export_add', { daemon: 'alice/web1', port: 80 }, 'neither container nor host was given');
    await argError(client, 'service_export_add', { daemon: 'alice/web1', container: 'coredns', port: 53, proto: 'tcp', auth: 'halvane' },
      'auth "halvane" needs proto "http"');
    await argError(client, 'service_export_remove', { ...s.remove_args, confirm: false }, 'confirm was false, so nothing was removed.');
    assert.ok((await listKind(client, 'exports')).exports.some((e) => e.target === 'alice/web1/coredns'));
    for (const args of [s.remove_args, pub.remove_args]) {
      const gone = await ok(client, 'service_export_remove', args);
      assert.equal(gone.removed, `export ${args.daemon}/${args.app}`);
    }
    const left = (await listKind(client, 'exports')).exports.map((e) => e.target);
    assert.ok(!left.includes('alice/web1/coredns') && !left.includes('alice/db1/metrics2'), String(left));
  });

  await check('service_reverse_proxy_add, read back and removed', async () => {
    const s = await ok(client, 'service_reverse_proxy_add', {
      daemon: 'alice/gw', app: 'nas', upstream: 'https://nas.lan:5001/ui', request_headers: { 'X-B': '2', 'X-A': '1' } });
    assert.equal(s.target, 'alice/gw/nas');
    assert.equal(s.warnings, undefined);
    const row = (await listKind(client, 'exports')).exports.find((e) => e.target === 'alice/gw/nas');
    assert.deepEqual([row.kind, row.upstream], ['proxy', 'https://nas.lan:5001/ui']);
    await argError(client, 'service_reverse_proxy_add', { daemon: 'alice/gw2', app: 'nas', upstream: 'http://10.0.0.1' },
      'the HTTP Reverse Proxy switch is off on alice/gw2.');
    await argError(client, 'service_reverse_proxy_add', { daemon: 'alice/db1', app: 'nas', upstream: 'http://10.0.0.1' },
      'host alice/db1 does not run the gateway role.');
    await argError(client, 'service_reverse_proxy_add', { daemon: 'alice/gw', app: 'nas2', upstream: 'nas.lan' },
      'upstream "nas.lan" has no http:// or https:// scheme.');
    await ok(client, 'service_export_remove', s.remove_args);
    assert.ok(!(await listKind(client, 'exports')).exports.some((e) => e.target === 'alice/gw/nas'));
  });

  await check('service_gateway_add and _remove; public_ports lists the gateways', async () => {
    const s = await ok(client, 'service_gateway_add', { daemon: 'alice/gw', port: 443, target: 'alice/web1/site' });
    assert.deepEqual(s.remove_args, { daemon: 'alice/gw', port: 443, proto: 'tcp', confirm: true });
    assert.equal(s.warnings.length, 2, JSON.stringify(s.warnings));
    assert.match(s.warnings[0], /^port 443 is below 1024/);
    assert.match(s.warnings[1], /^alice\/web1\/site requires a Halvane sign-in, but a gateway port does NOT enforce it/);
    const gateways = await listKind(client, 'gateways');
    const row = gateways.gateways.find((g) => g.daemon === 'alice/gw' && g.port === 443);
    assert.deepEqual(row.remove_args, s.remove_args);
    const pub = await listKind(client, 'public_ports');
    assert.deepEqual(pub.gateways, gateways.gateways);
    assert.ok(pub.gateways.length > 0);
    assert.match(pub.summary, new RegExp(`^${pub.gateways.length} published item\\(s\\)`));
    await argError(client, 'service_gateway_add', { daemon: 'alice/gw', port: 443, target: 'alice/web1' }, 'target "alice/web1" is not a Halvane app target.');
    await argError(client, 'service_gateway_remove', { ...s.remove_args, confirm: false }, 'confirm was false, so nothing was removed.');
    assert.equal((await ok(client, 'service_gateway_remove', s.remove_args)).removed, 'gateway port 443/tcp on alice/gw');
    assert.ok(!(await listKind(client, 'gateways')).gateways.some((g) => g.daemon === 'alice/gw' && g.port === 443));
  });

  await check('service_proxy_port_add and _remove', async () => {
    const s = await ok(client, 'service_proxy_port_add', { daemon: 'alice/laptop', listen: '127.0.0.1:15434', target: 'alice/db1/postgres' });
    assert.deepEqual(s.remove_args, { daemon: 'alice/laptop', listen: '127.0.0.1:15434', confirm: true });
    const row = (await listKind(client, 'proxy_ports')).proxy_ports.find((p) => p.daemon === 'alice/laptop' && p.listen === '127.0.0.1:15434');
    assert.deepEqual(row.remove_args, s.remove_args);
    const status = await ok(client, 'service_status', { target: 'alice/db1/postgres' });
    assert.ok(status.publications.proxy_ports.some((p) => p.listen === '127.0.0.1:15434'));
    await argError(client, 'service_proxy_port_add', { daemon: 'alice/laptop', listen: '127.0.0.1:80', target: 'alice/db1/postgres' },
      'listen port 80 is not usable');
    await argError(client, 'service_proxy_port_remove', { ...s.remove_args, confirm: false }, 'confirm was false, so nothing was closed.');
    await ok(client, 'service_proxy_port_remove', s.remove_args);
    assert.ok(!(await listKind(client, 'proxy_ports')).proxy_ports.some((p) => p.listen === '127.0.0.1:15434'));
  });

  await check('service_viewer_add and _remove, read back through service_status', async () => {
    const s = await ok(client, 'service_viewer_add', { target: 'alice/web1/grafana', user: 'carol' });
    assert.deepEqual(s.viewers, ['bob', 'carol']);
    assert.equal(s.warnings, undefined);
    assert.deepEqual((await ok(client, 'service_status', { target: 'alice/web1/grafana' })).viewers, ['bob', 'carol']);
    const open = await ok(client, 'service_viewer_add', { target: 'alice/web1/api', user: 'bob' });
    assert.match(open.warnings[0], /^alice\/web1\/api does not currently require a Halvane sign-in/);
    assert.match(await toolError(client, 'service_viewer_add', { target: 'alice/web1/grafana', user: 'dave' }), /^service_viewer_add failed: not_found\n/);

    const dry = await ok(client, 'service_viewer_remove', { ...s.remove_args, confirm: false });
    assert.equal(dry.summary, 'Not removed: confirm was false. This would stop carol opening alice/web1/grafana.');
    assert.deepEqual((await ok(client, 'service_status', { target: 'alice/web1/grafana' })).viewers, ['bob', 'carol']);
    for (const args of [s.remove_args, open.remove_args]) await ok(client, 'service_viewer_remove', args);
    assert.deepEqual((await ok(client, 'service_status', { target: 'alice/web1/grafana' })).viewers, ['bob']);
    assert.deepEqual((await ok(client, 'service_status', { target: 'alice/web1/api' })).viewers, []);
  });

  await check('web_default_site_get and _set', async () => {
    assert.equal((await ok(client, 'web_default_site_get')).mode, 'page');
    await argError(client, 'web_default_site_set', { mode: 'redirect' }, 'redirect needs a url.');
    const r = await ok(client, 'web_default_site_set', { mode: 'redirect', url: 'https://www.example.com/' });
    assert.deepEqual([r.mode, r.url, r.warnings.length], ['redirect', 'https://www.example.com/', 1]);
    const got = await ok(client, 'web_default_site_get');
    assert.deepEqual([got.mode, got.url], ['redirect', 'https://www.example.com/']);
    const custom = await ok(client, 'web_default_site_set', { mode: 'custom', html: '<h1>nothing here</h1>' });
    assert.equal(custom.html_bytes, 21);
    assert.equal((await ok(client, 'web_default_site_get')).html_bytes, 21);
    assert.equal((await ok(client, 'web_default_site_set', { mode: 'refuse' })).warnings, undefined);
    await ok(client, 'web_default_site_set', { mode: 'page' });
  });

  await check('files_folder_enable and _disable, read back through files_folder_list', async () => {
    const all = await ok(client, 'files_folder_list');
    const mineFolders = account.folders.declared.filter((f) => f.daemon.startsWith(`${account.username}/`));
    assert.deepEqual(all.folders.map((f) => f.target), mineFolders.map((f) => `${f.daemon}/${f.name}`));
    const folder = async (handle, host) => (await ok(client, 'files_folder_list', { host })).folders.find((f) => f.handle === handle);
    assert.equal((await folder('alice-db1-dumps', 'db1')).shared, false);

    const on = await ok(client, 'files_folder_enable', { handle: ' alice-db1-dumps ' });
    assert.deepEqual([on.folder.shared, on.folder.mode, on.summary], [true, 'ro', 'Sharing alice-db1-dumps (alice/db1/dumps) as ro.']);
    assert.equal((await folder('alice-db1-dumps', 'alice/db1')).status, 'shared, ro');
    // The host declares it read-only: rw is refused and nothing changes.
    assert.match(await toolError(client, 'files_folder_enable', { handle: 'alice-db1-dumps', mode: 'RW' }),
      /^files_folder_enable failed: invalid_argument\n.*\nfix: the Console can only narrow/s);
    await argError(client, 'files_folder_disable', { handle: 'alice-db1-dumps', confirm: false }, 'confirm must be true: disabling alice-db1-dumps');
    assert.equal((await folder('alice-db1-dumps', 'db1')).shared, true);
    assert.equal((await ok(client, 'files_folder_disable', { handle: 'alice-db1-dumps', confirm: true })).handle, 'alice-db1-dumps');
    assert.equal((await folder('alice-db1-dumps', 'db1')).shared, false);

    // A folder that came back needs re-confirming; one no longer declared cannot be shared.
    assert.match((await folder('alice-db1-scratch', 'db1')).status, /call files_folder_enable to re-confirm it$/);
    assert.equal((await ok(client, 'files_folder_enable', { handle: 'alice-db1-scratch' })).folder.shared, true);
    assert.match(await toolError(client, 'files_folder_enable', { handle: 'alice-web1-old-share' }), /^files_folder_enable failed: conflict\n/);
    assert.match(await toolError(client, 'files_folder_enable', { handle: 'alice-nope' }), /^files_folder_enable failed: not_found\n/);
  });

  await check('prompts/list and prompts/get', async () => {
    const { prompts } = await client.listPrompts();
    assert.deepEqual(prompts.map((p) => p.name), offered(TOOLS));
    for (const p of ['onboard_host', 'review_fleet', 'publish_app', 'remove_host']) assert.ok(prompts.some((q) => q.name === p), p);
    const onboard = prompts.find((p) => p.name === 'onboard_host');
    assert.equal(onboard.title, 'Add a host');
    assert.equal(onboard.arguments[1].description,
      'Install flavor for the target machine. One of: systemd, systemd-gateway, all. Optional; omitted becomes "systemd, or systemd-gateway for a host that publishes ports".');

    const got = await client.getPrompt({ name: 'onboard_host' });
    assert.equal(got.description, 'Enrolls a new machine and verifies it comes online.');
    assert.equal(got.messages.length, 1);
    assert.equal(got.messages[0].role, 'user');
    assert.equal(got.messages[0].content.text.split('\n')[0], 'Using the Halvane MCP tools, add a new host to my mesh: <host-name>.');
    const pub = await client.getPrompt({ name: 'publish_app', arguments: { app: 'web', host: 'alice/web1', proto: 'tcp' } });
    assert.match(pub.messages[0].content.text, /^Using the Halvane MCP tools, publish web from host alice\/web1 at a public address\./);
    assert.match((await client.getPrompt({ name: 'review_fleet', arguments: { kind: ' apps ' } })).messages[0].content.text, /\(service kind: apps\)/);

    for (const [name, args, want] of [
      ['onboard_host', { flavor: 'gateway' }, 'prompt onboard_host failed: invalid_argument\nflavor="gateway" is not one of the accepted values\nfix: call prompts/get again with flavor set to one of: systemd, systemd-gateway, all'],
      ['review_fleet', { kind: 'Apps' }, 'prompt review_fleet failed: invalid_argument\nkind="Apps" is not one of the accepted values\nfix: call prompts/get again with kind set to one of: all, apps, exports, public_ports, gateways, proxy_ports, candidates'],
    ]) {
      const err = await rpcError(client.getPrompt({ name, arguments: args }));
      assert.equal(err.code, -32602);
      assert.ok(err.message.includes(want), err.message);
    }
  });

  await check('host_remove: confirm false keeps the host, true removes it and its publications', async () => {
    const victim = 'alice/web1';
    const exportsBefore = (await ok(client, 'service_list', { kind: 'exports' })).exports.filter((e) => e.daemon === victim);
    assert.ok(exportsBefore.length > 0, 'the victim should publish something');

    const dry = await toolError(client, 'host_remove', { daemon: victim, confirm: false });
    assert.match(dry, /^host_remove failed: invalid_argument\nconfirm was false, so nothing was deleted/);
    const apps = hostNamed(await ok(client, 'host_list'), victim).apps;
    for (const a of apps) assert.match(dry, new RegExp(`^  app ${victim}/${a}( \\(https://[^)]+\\))?$`, 'm'), `dry run does not name ${a}`);
    assert.ok(hostNamed(await ok(client, 'host_list'), victim), 'a dry run removed the host');

    const s = await ok(client, 'host_remove', { daemon: victim, confirm: true });
    assert.equal(s.daemon, victim);
    assert.ok(s.removed.length >= apps.length);
    assert.deepEqual(s.removed, [...s.removed].sort());
    assert.match(s.summary, new RegExp(`^Removed host "${victim}" and ${s.removed.length} publication\\(s\\)`));
    const after = await ok(client, 'host_list');
    assert.equal(hostNamed(after, victim), undefined);
    const left = (await ok(client, 'service_list', { kind: 'exports' })).exports;
    assert.deepEqual(left.filter((e) => e.daemon === victim), []);

    const again = await toolError(client, 'host_remove', { daemon: victim, confirm: true });
    assert.match(again, /^host_remove failed: invalid_argument\nno host named "alice\/web1"/);
  });

  await check('watchdogs: every seeded state diagnosed, one wired up by its own curl snippet', async () => {
    const list = await ok(client, 'watchdog_list');
    const names = list.watchdogs.map((w) => w.name);
    for (const w of account.watchdogs.list) assert.ok(names.includes(w.name), `${w.name} missing from ${names}`);
    assert.equal(list.summary, '5 watchdog(s): 2 down, 1 never pinged.');
    const first = async (name) => (await ok(client, 'watchdog_troubleshoot', { watchdog: name })).likely_causes.map((c) => c.cause);
    assert.deepEqual(await first('nightly-backup'), ['No problem detected.']);
    assert.deepEqual(await first('hourly-sync'), ['The job stopped running, or the machine lost outbound network.']);
    assert.deepEqual(await first('report-mailer'), ['A run started and never finished within period + grace: the job hung.']);
    assert.deepEqual(await first('log-rotate'), ['The watchdog was never integrated: no ping has ever arrived.']);
    assert.deepEqual(await first('cert-renew'), ['Alerting is suppressed: this watchdog is paused.']);
    const month = await ok(client, 'watchdog_troubleshoot', { watchdog: 'nightly-backup', range: 'month' });
    assert.equal(month.buckets.length, 30);
    assert.ok(month.outages.some((o) => o.cause === 'down_fail'));

    const made = await ok(client, 'watchdog_create', { name: 'sdk-job', period: 3600, job: 'the SDK check' });
    assert.ok(made.ping_url.startsWith(`${emulator.url}/w/`), made.ping_url);
    assert.equal(made.curl_snippet, `curl -fsS ${made.ping_url}`);
    assert.match(made.cron_line, /^0 \* \* \* \* curl -fsS /);
    // What the snippet asks a shell to fetch, fetched: the watchdog comes up.
    const pinged = await fetch(made.curl_snippet.slice('curl -fsS '.length));
    assert.equal(pinged.status, 200);
    const row = (await ok(client, 'watchdog_list')).watchdogs.find((w) => w.name === 'sdk-job');
    assert.equal(row.display_status, 'up');
    const upd = await ok(client, 'watchdog_update', { watchdog: 'sdk-job', period: 1800 });
    assert.equal(upd.warnings.length, 1);
    assert.equal((await ok(client, 'watchdog_pause', { watchdog: 'sdk-job' })).watchdog.display_status, 'paused');
    assert.equal((await ok(client, 'watchdog_resume', { watchdog: String(made.id) })).watchdog.display_status, 'up');
    assert.match(await toolError(client, 'watchdog_delete', { watchdog: 'sdk-job', confirm: false }), /^watchdog_delete failed: invalid_argument\n/);
    assert.equal((await ok(client, 'watchdog_delete', { watchdog: 'sdk-job', confirm: true })).removed, `watchdog "sdk-job" (id ${made.id})`);
    assert.equal((await fetch(made.ping_url)).status, 404);
  });

  await check('uptime monitors: every seeded state diagnosed, one created and changed', async () => {
    const list = await ok(client, 'uptime_list');
    assert.deepEqual(list.monitors.map((m) => m.name), account.uptime.monitors.map((m) => m.monitor.name));
    assert.equal(list.summary, '6 uptime monitor(s): 2 down, 1 paused.');
    const site = list.monitors.find((m) => m.name === 'site');
    assert.ok(site.uptime_pct > 90 && site.uptime_pct < 100, String(site.uptime_pct));
    assert.deepEqual(site.status_args, { monitor: 'site' });
    const causes = async (name) => (await ok(client, 'uptime_status', { monitor: name })).likely_causes.map((c) => c.cause);
    assert.deepEqual(await causes('site'), ['No problem detected.']);
    assert.deepEqual(await causes('api-health'), ['The last probe failed.']);
    assert.deepEqual(await causes('grafana'), ['The last probe failed.', 'The edge cannot reach this target.']);
    assert.deepEqual(await causes('jupyter'), ['The probing daemon has reported no samples.']);
    assert.deepEqual(await causes('legacy-ssh'), ['Probing is suspended: this monitor is paused.']);
    const api = await ok(client, 'uptime_status', { monitor: 'api-health', window: 'hour' });
    assert.match(api.last_error, /^HTTP 503 Service Unavailable: status 503 is not in 200$/);
    assert.match(api.buckets, /!$/);

    const outages = await ok(client, 'uptime_outages', { monitor: 'site' });
    assert.equal(outages.total_incidents, 2);
    assert.equal(outages.confirmed_incidents, 1);
    assert.equal(outages.outages[0].failed_checks, 20);
    assert.equal(outages.outages[1].duration, '2m');
    const page = await ok(client, 'uptime_outages', { monitor: 'site', limit: 1 });
    assert.equal(page.next_before, outages.outages[0].start);

    const made = await ok(client, 'uptime_create', { name: 'sdk-check', target: 'https://sdk.example.com/', origin: 'edge', daemon: 'web1' });
    assert.equal(made.monitor.origin_daemon, undefined);
    assert.deepEqual(await causes('sdk-check'), ['No probe has completed yet.']);
    const upd = await ok(client, 'uptime_update', { monitor: 'sdk-check', headers: [], group: 'sdk' });
    assert.equal(upd.summary, 'Updated monitor "sdk-check": filed under group "sdk", header checks -> 0.');
    assert.equal((await ok(client, 'uptime_pause', { monitor: 'sdk-check' })).monitor.state, 'paused');
    assert.equal((await ok(client, 'uptime_resume', { monitor: String(made.monitor.id) })).monitor.paused, false);
    assert.match(await toolError(client, 'uptime_update', { monitor: 'sdk-check', group: 'sdk' }), /nothing to change on monitor "sdk-check"/);
    assert.equal((await ok(client, 'uptime_delete', { monitor: 'sdk-check', confirm: true })).removed,
      `uptime monitor "sdk-check" (id ${made.monitor.id})`);
    assert.ok(!(await ok(client, 'uptime_list')).monitors.some((m) => m.name === 'sdk-check'));
  });

  await check('signals: folding, reopening, retuning and deleting through the tools', async () => {
    const first = await ok(client, 'signal_send', { key: 'sdk-disk', severity: 'error', ttl: 600, payload: { mount: '/var', used_pct: 97 } });
    assert.deepEqual([first.opened, first.notified, first.signal.episode, first.signal.count], [true, true, 1, 1]);
    assert.equal(first.signal.payload_preview, 'mount=/var used_pct=97');
    assert.match(first.signal.id, /^[0-9a-f]{32}$/);
    const again = await ok(client, 'signal_send', { key: 'sdk-disk' });
    assert.deepEqual([again.opened, again.notified, again.signal.count, again.signal.ttl], [false, false, 2, 600]);
    assert.match(again.warnings[0], /notified nobody/);

    const status = await ok(client, 'signal_status', { signal: first.signal.id });
    assert.deepEqual(status.payload, { mount: '/var', used_pct: 97 });
    assert.deepEqual(status.history.map((h) => h.change), ['opened']);

    const raised = await ok(client, 'signal_update', { signal: 'sdk-disk', severity: 'critical', group: 'sdk-storage' });
    assert.equal(raised.summary, 'Updated signal "sdk-disk": filed under group "sdk-storage", severity error -> critical.');
    assert.match(raised.warnings[0], /notifies nobody/);
    const same = await toolError(client, 'signal_update', { signal: 'sdk-disk', severity: 'critical' });
    assert.match(same, /^signal_update failed: invalid_argument\nnothing to change on signal "sdk-disk"/);

    assert.equal((await ok(client, 'signal_resolve', { signal: 'sdk-disk' })).changed, true);
    assert.equal((await ok(client, 'signal_resolve', { signal: 'sdk-disk' })).changed, false);
    const back = await ok(client, 'signal_send', { key: 'sdk-disk' });
    assert.deepEqual([back.opened, back.signal.episode, back.signal.count, back.signal.total_count], [true, 2, 1, 3]);
    assert.equal(back.summary, 'Reopened signal "sdk-disk" (episode 2, severity critical). The account was notified.');
    const history = (await ok(client, 'signal_status', { signal: 'sdk-disk' })).history;
    assert.deepEqual(history.map((h) => [h.change, h.episode, h.count]), [['reopened', 2, 1], ['resolved', 1, 2], ['opened', 1, 1]]);

    const listed = await ok(client, 'signal_list', { state: 'all', group: 'sdk-storage' });
    assert.deepEqual(listed.signals.map((x) => x.key), ['sdk-disk']);
    assert.ok(listed.total >= 1);
    assert.equal((await ok(client, 'signal_list', { severity: 'CRITICAL' })).signals[0].key, 'sdk-disk');

    const dry = await toolError(client, 'signal_delete', { signal: 'sdk-disk', confirm: false });
    assert.match(dry, /^signal_delete failed: invalid_argument\nconfirm was false, so nothing was deleted/);
    await ok(client, 'signal_status', { signal: 'sdk-disk' });
    const gone = await ok(client, 'signal_delete', { signal: 'sdk-disk', confirm: true });
    assert.equal(gone.removed, 'signal "sdk-disk" (3 occurrence(s) over 2 episode(s))');
    assert.match(await toolError(client, 'signal_status', { signal: 'sdk-disk' }), /^signal_status failed: invalid_argument\nno signal with the key or id "sdk-disk"/);
    for (const [args, want] of [
      [{ key: 'k', ttl: 0 }, /ttl 0 is out of range/],
      [{ key: 'k', severity: 'loud' }, /unknown severity "loud"/],
      [{ key: 'k', payload: [1, 2] }, /^validating "arguments": /],
      [{ key: 'Not A Key' }, /^signal_send failed: invalid_request\n/],
    ]) assert.match(await toolError(client, 'signal_send', args), want, JSON.stringify(args));
  });

  await check('signal sources: a report URL reports without a token and answers 404 once revoked', async () => {
    const made = await ok(client, 'signal_source_create', { name: 'sdk-w4' });
    const url = made.source.report_url;
    assert.ok(url.startsWith(`${emulator.url}/`), url);
    assert.equal(made.source.curl_snippet.endsWith(` ${url}/<key>`), true, made.source.curl_snippet);
    assert.match(made.warnings[0], /signal_source_list shows it again/);
    const report = () => fetch(`${url}/sdk-from-source`, {
      method: 'POST',
      headers: { 'X-Severity': 'critical', 'X-Title': 'from the source' },
      body: JSON.stringify({ detail: 'seen by a cron job' }),
    });
    assert.equal((await report()).status, 200);
    const s = (await ok(client, 'signal_status', { signal: 'sdk-from-source' })).signal;
    assert.deepEqual([s.source, s.severity, s.title, s.detail], ['sdk-w4', 'critical', 'from the source', 'seen by a cron job']);
    const row = (await ok(client, 'signal_source_list')).sources.find((x) => x.name === 'sdk-w4');
    assert.ok(row.last_used_at > 0);
    assert.equal(row.report_url, url);

    await ok(client, 'signal_source_delete', { name: 'sdk-w4', confirm: true });
    assert.equal((await report()).status, 404);
    const kept = (await ok(client, 'signal_status', { signal: 'sdk-from-source' })).signal;
    assert.equal(kept.source, undefined);
    assert.ok(!(await ok(client, 'signal_source_list')).sources.some((x) => x.name === 'sdk-w4'));
  });

  await check('invalid arguments are tool errors', async () => {
    const cases = [
      ['service_list', { kind: '' }, /^validating "arguments": /],
      ['service_list', { kind: 'everything' }, /^validating "arguments": /],
      ['host_list', { x: 1 }, /^validating "arguments": /],
      ['host_remove', { daemon: 'alice/db1' }, /^validating "arguments": /],
      ['host_remove', { daemon: 'alice/db1', confirm: 'yes' }, /^validating "arguments": /],
      ['host_reverse_proxy_enable', { daemon: 'gw' }, /^host_reverse_proxy_enable failed: invalid_argument\n/],
      ['host_enroll', { host_name: 'Bad Name!' }, /^host_enroll failed: invalid_argument\n/],
      ['service_status', { target: '' }, /failed: invalid_argument\n|^validating "arguments": /],
      ['domain_add', { domain: 'x.example.com', front: 'EDGE' }, /^validating "arguments": /],
      ['domain_front', { domain: 'x.example.com' }, /^validating "arguments": /],
      ['domain_bind', { host: '*.lab.example.com', target: 'alice/web1/api' }, /^domain_bind failed: invalid_argument\n/],
      ['domain_remove', { domain: 'www.example.com', confirm: false }, /^domain_remove failed: invalid_argument\n/],
    ];
    for (const [name, args, want] of cases) assert.match(await toolError(client, name, args), want, `${name} ${JSON.stringify(args)}`);
    // None of them reached the account.
    assert.ok(hostNamed(await ok(client, 'host_list'), 'alice/db1'));
  });

  await check('unknown tool', async () => {
    try {
      const r = await client.callTool({ name: 'no_such_tool', arguments: {} });
      assert.equal(r.isError, true, JSON.stringify(r));
    } catch (err) {
      assert.ok(err instanceof McpError, String(err));
    }
  });

  await check('several calls in flight', async () => {
    const serial = await ok(client, 'host_list');
    const rs = await Promise.all([
      client.callTool({ name: 'host_list', arguments: {} }),
      client.callTool({ name: 'service_list', arguments: { kind: 'apps' } }),
      client.callTool({ name: 'service_status', arguments: { target: 'alice/gw' } }),
      client.callTool({ name: 'host_list', arguments: {} }),
      client.callTool({ name: 'service_status', arguments: { target: 'alice/nope' } }),
      client.callTool({ name: 'service_list', arguments: { kind: 'nope' } }),
      client.callTool({ name: 'host_reverse_proxy_enable', arguments: { daemon: 'alice/gw' } }),
      client.callTool({ name: 'host_list', arguments: {} }),
    ]);
    assert.deepEqual(rs.map((r) => Boolean(r.isError)), [false, false, false, false, true, true, false, false]);
    assert.equal(rs[1].structuredContent.kind, 'apps');
    assert.equal(rs[2].structuredContent.kind, 'host');
    for (const i of [0, 3, 7]) assert.deepEqual(rs[i].structuredContent.hosts.map((h) => h.daemon), serial.hosts.map((h) => h.daemon));
  });

  await client.close();

  await check('read-only mode', async () => {
    const ro = await connect(['-read-only']);
    const roTools = await toolNames(ro.client);
    assert.deepEqual(roTools, [
      'host_list', 'web_default_site_get', 'service_list', 'service_status', 'domain_list', 'watchdog_list',
      'watchdog_troubleshoot', 'uptime_list', 'uptime_status', 'uptime_outages', 'signal_list', 'signal_status',
      'signal_source_list', 'files_folder_list',
    ]);
    // Exactly the prompts whose tools all read: review_fleet, and the
    // watchdog one once its tools are served.
    const roPrompts = (await ro.client.listPrompts()).prompts.map((p) => p.name);
    assert.deepEqual(roPrompts, offered(roTools));
    assert.ok(roPrompts.includes('review_fleet'));
    for (const p of roPrompts) assert.ok(['review_fleet', 'troubleshoot_watchdog'].includes(p), p);
    assert.equal((await rpcError(ro.client.getPrompt({ name: 'publish_app' }))).code, -32602);
    await ok(ro.client, 'web_default_site_get');
    assert.match(ro.client.getInstructions(), /This server is running in READ-ONLY mode/);
    await ok(ro.client, 'host_list');
    // Paging reads too: a page of one host, then the next.
    const first = await ok(ro.client, 'host_list', { limit: 1 });
    assert.equal(first.hosts.length, 1);
    const second = await ok(ro.client, 'host_list', { limit: 1, cursor: first.next_cursor });
    assert.notEqual(second.hosts[0].daemon, first.hosts[0].daemon);
    assert.equal(second.total, first.total);
    try {
      const r = await ro.client.callTool({ name: 'host_remove', arguments: { daemon: 'alice/db1', confirm: true } });
      assert.equal(r.isError, true);
    } catch (err) {
      assert.ok(err instanceof McpError, String(err));
    }
    await ro.client.close();
    const rw = await connect([]);
    assert.ok(hostNamed(await ok(rw.client, 'host_list'), 'alice/db1'), 'read-only mode removed a host');
    await rw.client.close();
  });

  await check('no-token mode', async () => {
    const nt = await connect([], '');
    assert.deepEqual(await toolNames(nt.client), TOOLS);
    assert.ok((await nt.client.listPrompts()).prompts.length >= 4);
    const r = await toolError(nt.client, 'host_list', {});
    assert.match(r, /^host_list failed: unauthorized\nno API token is configured for this MCP server: unauthorized\nfix: /);
    assert.equal(nt.stderr().split('no API token: serving tools').length, 2);
    await nt.client.close();
  });

  // Every code a refusal can become, with the fix line that goes with it.
  await check('Console refusals become coded tool errors', async () => {
    const fromEmulator = [
      [TOKEN, closedURL, 'console_unreachable', /^fix: check HALVANE_CONSOLE points at a reachable Console/m],
      ['hvt_revoked', emulator.url, 'unauthorized', /^fix: HALVANE_TOKEN is missing, expired or revoked/m],
      [READ_TOKEN, emulator.url, 'scope_denied', /^fix: ask the user to mint a NEW API token that includes any of \[.*hosts:manage.*\]/m],
    ];
    for (const [token, url, code, fix] of fromEmulator) {
      const s = await connect([], token, url);
      const t = await toolError(s.client, 'host_reverse_proxy_enable', { daemon: 'alice/gw' });
      assert.match(t, new RegExp(`^host_reverse_proxy_enable failed: ${code}\n`), t);
      assert.match(t, fix, t);
      await s.client.close();
    }
    // The read-only token still reads, signals included, but may change no
    // publication, report nothing and list no sources; no token scope covers
    // deleting a signal.
    const reader = await connect([], READ_TOKEN);
    await ok(reader.client, 'host_list');
    await ok(reader.client, 'domain_list');
    const domainDenied = await toolError(reader.client, 'domain_add', { domain: 'ro.example.com' });
    assert.match(domainDenied, /^domain_add failed: scope_denied\n/);
    assert.match(domainDenied, /^fix: ask the user to mint a NEW API token that includes any of \[services:manage\]/m);
    const denied = await toolError(reader.client, 'service_proxy_port_add', { daemon: 'alice/laptop', listen: '127.0.0.1:15435', target: 'alice/db1/postgres' });
    assert.match(denied, /^service_proxy_port_add failed: scope_denied\n/);
    assert.match(denied, /^fix: ask the user to mint a NEW API token that includes any of \[.*services:manage.*\]/m);
    await ok(reader.client, 'signal_list', { state: 'all' });
    assert.match(await toolError(reader.client, 'signal_send', { key: 'k' }), /^signal_send failed: scope_denied\n[\s\S]*any of \[signals\]/);
    assert.match(await toolError(reader.client, 'signal_source_list', {}), /^signal_source_list failed: scope_denied\n/);
    await reader.client.close();
    const reporter = await connect([], SIGNALS_TOKEN);
    await ok(reporter.client, 'signal_send', { key: 'sdk-token-delete' });
    assert.match(await toolError(reporter.client, 'signal_delete', { signal: 'sdk-token-delete', confirm: true }), /^signal_delete failed: forbidden\n/);
    await ok(reporter.client, 'signal_status', { signal: 'sdk-token-delete' });
    await reporter.client.close();

    // The scripted Console answers the switch with these refusals in turn.
    const scriptedCodes = [
      ['console_outdated', /^This Console does not implement the endpoint this tool calls/m],
      ['quota_exceeded', /^fix: the account's plan limit is reached/m],
      ['not_found', /^fix: one of the names in this call does not exist/m],
      ['conflict', /^fix: something with that name or port already exists/m],
      ['forbidden', /^fix: the account does not own this resource/m],
      ['rate_limited', /^fix: wait a few seconds, then retry the same call unchanged\.$/m],
      ['invalid_request', /^The Console rejected the arguments\.$/m],
      ['console_error', /^fix: a Console-side failure, not a bad argument/m],
    ];
    const s = await connect([], TOKEN, scripted.url);
    for (const [code, detail] of scriptedCodes) {
      const t = await toolError(s.client, 'host_reverse_proxy_enable', { daemon: 'alice/gw' });
      assert.match(t, new RegExp(`^host_reverse_proxy_enable failed: ${code}\n`), t);
      assert.match(t, detail, t);
    }
    await s.client.close();
  });

  // The scripted Console accepts the change, then fails the read that
  // follows it: the call reports the change as made, with a warning naming
  // what could not be confirmed.
  await check('a change that was made is never reported as a failure', async () => {
    const s = await connect([], TOKEN, scripted.url);
    const v = await ok(s.client, 'service_viewer_add', { target: 'alice/vm1/web', user: 'bob' });
    assert.equal(v.viewers, undefined);
    assert.match(v.warnings[0], /^bob was added, but the viewer list could not be read back to confirm it \(console_error: /);
    const e = await ok(s.client, 'service_export_add', { daemon: 'alice/vm1', container: 'api', port: 3000, public: true });
    assert.equal(e.public_url, 'https://api-alice.halvane.test');
    assert.match(e.warnings[0], /^The export was created, but the topology could not be read back to confirm its route \(console_error: /);
    await s.client.close();
  });

  // Every page of host_list and service_list on a generated account, its
  // union compared with the emulator's own model of it. The account of
  // 5,000 hosts is walked at the largest page size only, to keep the run
  // short under the sanitizers.
  async function walkLargeAccount(spec, argSets) {
    const gen = spawnSync(devconsoleExe, ['-dump', '-generate', spec], { encoding: 'utf8', maxBuffer: 1 << 30 });
    assert.equal(gen.status, 0, gen.stderr);
    const model = JSON.parse(gen.stdout);
    const emu = await startPrinting(devconsoleExe, ['-token', TOKEN, '-listen', '127.0.0.1:0', '-generate', spec]);
    const big = await connect([], TOKEN, emu.url);
    async function walk(name, args, lists) {
      const got = Object.fromEntries(lists.map((l) => [l, []]));
      let pages = 0;
      let cursor;
      do {
        const r = await big.client.callTool({ name, arguments: cursor ? { ...args, cursor } : args }, undefined, { timeout: 600000 });
        assert.ok(!r.isError, `${name}: ${text(r)}`);
        const out = r.structuredContent;
        assert.deepEqual(JSON.parse(r.content[0].text), out);
        const size = Buffer.byteLength(JSON.stringify(out));
        assert.ok(size <= (args.limit ? 256 : 64) * 1024, `${name} page ${pages + 1}: ${size} bytes`);
        for (const l of lists) got[l].push(...out[l]);
        cursor = out.next_cursor;
        pages += 1;
      } while (cursor);
      assert.ok(pages > 1, `${name} ${JSON.stringify(args)}: ${pages} page(s)`);
      return got;
    }
    const sorted = (xs) => [...xs].sort();
    const hosts = model.hosts.map((h) => h.name);
    const apps = model.hosts.flatMap((h) => (h.apps ?? []).map((a) => `${h.name}/${a.name}`));
    const proxyPorts = model.hosts.flatMap((h) => (h.proxy_ports ?? []).map((p) => `${h.name} ${p.listen}`));
    const candidates = model.hosts.flatMap((h) => (h.containers ?? []).map((c) => `${h.name} ${c.name}`));
    const exports = (model.exports ?? []).map((e) => `${e.export.daemon}/${e.export.name}`);
    const gateways = (model.gateways ?? []).map((g) => `${g.gateway.daemon} ${g.gateway.port}`);
    for (const args of argSets) {
      const got = await walk('host_list', args, ['hosts']);
      assert.deepEqual(got.hosts.map((h) => h.daemon), sorted(hosts));
    }
    for (const args of argSets) {
      const got = await walk('service_list', args, ['apps', 'exports', 'gateways', 'proxy_ports', 'candidates']);
      assert.deepEqual(got.apps.map((a) => a.target), apps);
      assert.deepEqual(got.exports.map((e) => e.target), exports);
      assert.deepEqual(got.gateways.map((g) => `${g.daemon} ${g.port}`), gateways);
      assert.deepEqual(sorted(got.proxy_ports.map((p) => `${p.daemon} ${p.listen}`)), sorted(proxyPorts));
      assert.deepEqual(sorted(got.candidates.map((c) => `${c.daemon} ${c.container}`)), sorted(candidates));
    }
    await big.client.close();
    emu.child.kill('SIGTERM');
  }

  await check('a large account: every page of host_list and service_list holds every item once', async () => {
    await walkLargeAccount('hosts=700,apps=4000,containers=300,exports=200,gateways=200', [{}, { limit: 1000 }]);
  });
  await check('5,000 hosts and 50,000 apps: every page of host_list and service_list holds every item once', async () => {
    await walkLargeAccount('hosts=5000,apps=50000', [{ limit: 1000 }]);
  });

  await check('exit 0 at end of input, after answering the calls read', async () => {
    const child = spawn(exe, ['mcp'], { env: env(TOKEN), stdio: ['pipe', 'pipe', 'pipe'] });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    let out = '';
    child.stdout.on('data', (d) => { out += d.toString(); });
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {
      protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } }) + '\n');
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'host_list', arguments: {} } }) + '\n');
    const started = Date.now();
    child.stdin.end();
    const { code, signal } = await exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
    assert.ok(Date.now() - started < 30000, `exit took ${Date.now() - started} ms`);
    const lines = out.split('\n').filter(Boolean).map((l) => JSON.parse(l));
    for (const m of lines) assert.equal(m.jsonrpc, '2.0');
    assert.ok(lines.some((m) => m.id === 1 && m.result), 'no initialize result');
    // The call written before the end of input is still answered.
    assert.ok(lines.some((m) => m.id === 2 && m.result), 'the call read before the end of input was not answered');
  });
} finally {
  scripted.child.stdin.end();
  stopChildren();
  await Promise.all(children.map((c) => (c.exitCode === null && c.signalCode === null ? new Promise((r) => c.once('exit', r)) : null)));
  rmSync(workDir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
