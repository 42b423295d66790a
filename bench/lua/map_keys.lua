local n = 1000000
local m, t = {}, {}
for i = 0, n - 1 do
  m[i] = i
  t["k" .. i] = i
end
local s = 0
for i = 0, n - 1 do
  s = s + m[i]
  s = s + t["k" .. i]
end
print(s & 0xffffffff)
