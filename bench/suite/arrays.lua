-- Nested loops over an array of arrays: element reads and writes.
local n, rows = 40, {}
for i = 0, n - 1 do
  local row = {}
  for j = 0, n - 1 do row[#row + 1] = i + j end
  rows[#rows + 1] = row
end
local sum = 0
for k = 1, 5000 do
  sum = 0
  for i = 1, n do
    local row = rows[i]
    for j = 1, n do
      sum = sum + row[j]
      row[j] = row[j] + 1
    end
  end
end
print(sum)
