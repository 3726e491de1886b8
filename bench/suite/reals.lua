-- Real arithmetic: every result a new real.
local x, y = 0.0, 1.0
for i = 1, 4000000 do
  x = x + y * 0.5
  y = y * 0.99999 + 0.00002
end
print(math.floor(x * 10.0))
