local piece = string.rep("0123456789", 10)
local s = ""
for i = 1, 10000 do
  s = s .. piece
end
print(#s)
