-- POST "/mcp" of the MCP benchmark: the JSON-RPC request KUV_MCP_BODY, sent by each wrk thread
-- in a session of its own (KUV_SESSIONS holds one id per thread, space-separated), so that no
-- session holds more requests in progress than the connections of one thread.
local sessions = {}
for id in string.gmatch(os.getenv("KUV_SESSIONS"), "%S+") do
   table.insert(sessions, id)
end
local started = 0

function setup(thread)
   thread:set("session", sessions[started % #sessions + 1])
   started = started + 1
end

function init(args)
   wrk.method = "POST"
   wrk.body = os.getenv("KUV_MCP_BODY")
   wrk.headers["Authorization"] = "Bearer " .. os.getenv("KUV_TOKEN")
   wrk.headers["Accept"] = "application/json, text/event-stream"
   wrk.headers["Content-Type"] = "application/json"
   wrk.headers["Mcp-Session-Id"] = session
end
