-- GET requests of the tokens benchmark as the bearer of KUV_BEARER. With KUV_FRESH=1 every request
-- carries a forged signature of its own (a new R, S kept below the group order), as an attacker
-- may choose one every time, so that no cache of refused tokens can help.
local bearer = os.getenv("KUV_BEARER")
if os.getenv("KUV_FRESH") ~= "1" then
    wrk.headers["Authorization"] = "Bearer " .. bearer
else
    local alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
    local dot = bearer:match(".*()%.")
    local signed = bearer:sub(1, dot)
    -- The first 42 characters hold 252 bits of R; the rest (R's last bits and S) stay.
    local rest = bearer:sub(dot + 43)
    math.randomseed(os.time())
    request = function()
        local r = {}
        for i = 1, 42 do
            local k = math.random(1, 64)
            r[i] = alphabet:sub(k, k)
        end
        return wrk.format(nil, nil, {Authorization = "Bearer " .. signed .. table.concat(r) .. rest})
    end
end
