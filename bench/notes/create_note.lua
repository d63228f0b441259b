-- POST "/notes": a new text note on the write board per request. Blob keys must be new, so each
-- carries the run, the wrk thread and a counter.
local threads = {}

function setup(thread)
   thread:set("tid", #threads)
   table.insert(threads, thread)
end

local token = os.getenv("KUV_TOKEN")
local board = os.getenv("KUV_WRITE_BOARD")
local run = os.getenv("KUV_RUN")
local headers = { ["Authorization"] = "Bearer " .. token,
                  ["Content-Type"] = "application/json" }
local counter = 0

function request()
   counter = counter + 1
   local body = string.format(
      '{"note_type":"text","board_id":"%s","blob_key":"wrk-%s-%d-%d","size":0}',
      board, run, tid, counter)
   return wrk.format("POST", "/notes", headers, body)
end
