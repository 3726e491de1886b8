-- Building strings one piece at a time with ..
local total = 0
for k = 1, 300 do
  local s = ""
  for i = 1, 100 do s = s .. "ab" end
  total = total + #s
end
print(total)
