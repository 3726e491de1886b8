-- A small bytecode interpreter: a stack machine whose program is an array of
-- integers, run by a loop that dispatches on the opcode with a chain of
-- ifs, with the arithmetic in a helper function. The program counts the
-- steps of the 3n + 1 sequence of every number below a limit. The sizes
-- below are the only parameters.
local kLimit = 1000  -- the program's numbers run from 1 to kLimit - 1
local kRuns = 6      -- runs of the program

local kPush, kLoad, kStore, kJump, kJumpIfZero, kHalt = 0, 1, 2, 3, 4, 5
local kAdd, kSubtract, kMultiply, kDivide, kLess, kEqual = 6, 7, 8, 9, 10, 11

-- Variables: 0 n, 1 total of steps, 2 x, 3 steps of n, 4 half of x, 5 the
-- limit. Addresses count from 0, as in the NewtonScript twin; the code is
-- read at address + 1.
local kProgram = {
  kPush, 1, kStore, 0,                     --  0: n := 1
  kPush, 0, kStore, 1,                     --  4: total := 0
  kLoad, 0, kLoad, 5, kLess,               --  8: while n < limit
  kJumpIfZero, 88,
  kLoad, 0, kStore, 2,                     -- 15: x := n
  kPush, 0, kStore, 3,                     -- 19: steps := 0
  kPush, 1, kLoad, 2, kLess,               -- 23: while 1 < x
  kJumpIfZero, 72,
  kLoad, 2, kPush, 2, kDivide, kStore, 4,  -- 30: half := x div 2
  kLoad, 4, kPush, 2, kMultiply,           -- 37: if half * 2 = x
  kLoad, 2, kEqual, kJumpIfZero, 53,
  kLoad, 4, kStore, 2, kJump, 63,          -- 47: then x := half
  kLoad, 2, kPush, 3, kMultiply,           -- 53: else x := 3 * x + 1
  kPush, 1, kAdd, kStore, 2,
  kLoad, 3, kPush, 1, kAdd, kStore, 3,     -- 63: steps := steps + 1
  kJump, 23,
  kLoad, 1, kLoad, 3, kAdd, kStore, 1,     -- 72: total := total + steps
  kLoad, 0, kPush, 1, kAdd, kStore, 0,     -- 79: n := n + 1
  kJump, 8,
  kHalt}                                   -- 88

-- The result of a two-operand instruction; comparisons give 1 or 0.
local function Arithmetic(op, a, b)
  if op == kAdd then return a + b
  elseif op == kSubtract then return a - b
  elseif op == kMultiply then return a * b
  elseif op == kDivide then return a // b
  elseif op == kLess then if a < b then return 1 else return 0 end
  elseif op == kEqual then if a == b then return 1 else return 0 end end
end

-- Runs code on the variables until its halt; returns the count of
-- instructions run. The stack and the variables are arrays from 1.
local function Run(code, variables)
  local stack, sp, pc, executed = {}, 0, 0, 0
  for i = 1, 16 do stack[i] = 0 end
  while true do
    local op = code[pc + 1]
    executed = executed + 1
    if op == kPush then
      sp = sp + 1
      stack[sp] = code[pc + 2]
      pc = pc + 2
    elseif op == kLoad then
      sp = sp + 1
      stack[sp] = variables[code[pc + 2] + 1]
      pc = pc + 2
    elseif op == kStore then
      variables[code[pc + 2] + 1] = stack[sp]
      sp = sp - 1
      pc = pc + 2
    elseif op == kJump then pc = code[pc + 2]
    elseif op == kJumpIfZero then
      if stack[sp] == 0 then pc = code[pc + 2] else pc = pc + 2 end
      sp = sp - 1
    elseif op == kHalt then break
    else
      stack[sp - 1] = Arithmetic(op, stack[sp - 1], stack[sp])
      sp = sp - 1
      pc = pc + 1
    end
  end
  return executed
end

local check = 0
for run = 1, kRuns do
  local variables = {0, 0, 0, 0, 0, 0}
  variables[6] = kLimit + run
  local executed = Run(kProgram, variables)
  check = check + variables[2] + executed
end
print(check)
