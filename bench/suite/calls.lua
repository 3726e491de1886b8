-- Recursive calls of a global function, never deeper than 15 records.
function Fib(n) if n < 2 then return n else return Fib(n - 1) + Fib(n - 2) end end
local total = 0
for k = 1, 3000 do total = total + Fib(14) end
print(total)
