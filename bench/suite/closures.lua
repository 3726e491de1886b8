-- Closures: made in a loop, called, and a counter kept in its maker's locals.
function MakeCounter(start)
  local count = start
  return function(step) count = count + step; return count end
end
local counter, x = MakeCounter(0), 0
for i = 1, 1000000 do
  local add = function(y) return y + i end
  x = add(x) - i + 1
  counter(2)
end
print(x + counter(0))
