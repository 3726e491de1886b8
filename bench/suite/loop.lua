-- Counted loops over locals: x := x + i, 30000 steps, repeated.
local x = 0
for k = 1, 600 do
  x = 0
  for i = 1, 30000 do x = x + i end
end
print(x)
