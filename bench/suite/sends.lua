-- Sends with two arguments to a method found two _proto levels up.
local base = {bias = 1}
function base:Add(a, b) return a + b + self.bias end
local middle = setmetatable({m = 0}, {__index = base})
local receiver = setmetatable({r = 0}, {__index = middle})
local x = 0
for i = 1, 1500000 do x = receiver:Add(x, i) - i end
print(x)
