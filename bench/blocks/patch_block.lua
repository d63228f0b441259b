-- PATCH "/blocks/:id": new content for the write note's block per request, by the owner.
local path = "/blocks/" .. os.getenv("KUV_PATCH_BLOCK")
local headers = { ["Authorization"] = "Bearer " .. os.getenv("KUV_TOKEN"),
                  ["Content-Type"] = "application/json" }
local letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
local counter = 0

function request()
   counter = counter + 1
   local i = counter % 62 + 1
   local body = '{"content_b64":"' .. string.rep(string.sub(letters, i, i), 128) .. '"}'
   return wrk.format("PATCH", path, headers, body)
end
