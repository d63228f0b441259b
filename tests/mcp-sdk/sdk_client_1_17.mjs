// The checks of sdk_checks.mjs with SDK 1.17.5, a release from before the revision 2025-11-25:
// it accepts only the revisions it knows, so the server must answer the one it asks for.
//
//   node sdk_client_1_17.mjs BASE_URL DATA_DIR DEVICE_ID IDENTITY_ID
import { Client } from 'mcp-sdk-1.17/client/index.js';
import { StreamableHTTPClientTransport } from 'mcp-sdk-1.17/client/streamableHttp.js';
import { runSdkChecks } from './sdk_checks.mjs';

await runSdkChecks({ Client, StreamableHTTPClientTransport }, '2025-06-18');
