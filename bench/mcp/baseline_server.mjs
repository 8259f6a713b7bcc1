// The baseline of bench_mcp: an MCP server on the official TypeScript SDK
// that registers the tool schemas `halvanectl mcp` lists (read from a JSON
// file) and answers every call with a canned result, so it costs what the
// SDK itself costs and nothing more.
//
// usage: node baseline_server.mjs <tools.json>
import { readFileSync } from 'node:fs';

import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const tools = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const server = new Server({ name: 'baseline', version: '1.0.0' }, { capabilities: { tools: {} }, instructions: 'baseline' });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
server.setRequestHandler(CallToolRequestSchema, async (req) => {
  const structuredContent = { summary: `canned ${req.params.name}`, next_steps: [], warnings: [] };
  return { content: [{ type: 'text', text: JSON.stringify(structuredContent) }], structuredContent };
});
await server.connect(new StdioServerTransport());
