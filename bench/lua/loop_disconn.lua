-- the loop of loop_sum.lua; Lua has no hang-up handler to carry
local n = 100000000
local i = 0
local s = 0
while i < n do
  s = s + i
  i = i + 1
end
print(s & 0xffffffff)
