-- a table used as a record, 5 x 10^7 times
local rec = {}
rec["tries"] = 0
rec["menu"] = "main"
local n = 50000000
local c = 0
local i = 0
while i < n do
  local t = rec["tries"]
  rec["tries"] = t + 1
  if rec["menu"] == "main" then
    c = c + 1
  end
  i = i + 1
end
print(rec["tries"] + c)
