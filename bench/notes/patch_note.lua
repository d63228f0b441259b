-- PATCH "/notes/:id": a new position and a colour for the write board's note per request.
local token = os.getenv("KUV_TOKEN")
local path = "/notes/" .. os.getenv("KUV_PATCH_NOTE")
local headers = { ["Authorization"] = "Bearer " .. token,
                  ["Content-Type"] = "application/json" }
local counter = 0

function request()
   counter = counter + 1
   local body = string.format('{"position":%d,"color":"#A0B0C0"}', counter % 1000)
   return wrk.format("PATCH", path, headers, body)
end
