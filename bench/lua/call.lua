local function add3(a, b, c) return a + b + c end
local n = 30000000
local x = 0
local i = 0
while i < n do
  x = add3(i, 1, 2)
  i = i + 1
end
print(x)
