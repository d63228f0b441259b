-- POST "/notes/:note_id/blocks": one appended text block per request, by the owner.
local path = "/notes/" .. os.getenv("KUV_WRITE_NOTE") .. "/blocks"
local headers = { ["Authorization"] = "Bearer " .. os.getenv("KUV_TOKEN"),
                  ["Content-Type"] = "application/json" }
local body = '{"block_type":"text","content_b64":"' .. string.rep("WlpaWlpa", 16) .. '"}'

function request()
   return wrk.format("POST", path, headers, body)
end
