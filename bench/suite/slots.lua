-- Slot reads and writes on a frame held in a local.
local f = {a = 1, b = 2, c = 3}
for i = 1, 3000000 do
  f.a = f.b + f.c
  f.b = f.a - f.b
  f.c = f.c + 1
end
print(f.a + f.b + f.c)
