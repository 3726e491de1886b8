-- foreach over an array of 100 integers.
local items, sum = {}, 0
for i = 1, 100 do items[#items + 1] = i end
for k = 1, 60000 do for _, v in ipairs(items) do sum = sum + v end end
print(sum)
