-- a DTMF key buffer taken apart key by key, 10^6 times
local keys = "13912345678#"
local n = 1000000
local total = 0
local i = 0
while i < n do
  local len = #keys
  local j = 0
  local digits = ""
  while j < len do
    local key = string.sub(keys, j + 1, j + 1)
    if key == "#" then break end
    digits = digits .. key
    j = j + 1
  end
  total = total + #digits
  i = i + 1
end
print(total)
