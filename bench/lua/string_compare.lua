local n = 50000000
local a = "interactive voice response"
local b = "interactive voice respons" .. "f"
local e, l = false, false
local i = 0
while i < n do
  e = a == b
  l = a < b
  i = i + 1
end
print(l and 1 or 0)
