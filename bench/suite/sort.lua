-- Insertion sort of 200 pseudo-random integers, with while loops.
local seed, check = 1, 0
for k = 1, 400 do
  local a = {}
  for i = 1, 200 do
    seed = (seed * 1103 + 12345) & 65535
    a[#a + 1] = seed
  end
  local i, n = 1, #a
  while i < n do
    local v, j = a[i + 1], i - 1
    while j >= 0 and a[j + 1] > v do
      a[j + 2] = a[j + 1]
      j = j - 1
    end
    a[j + 2] = v
    i = i + 1
  end
  check = check + a[1] + a[101] + a[200]
end
print(check)
