-- An expression evaluator over strings: random expressions such as
-- "(7 + b) * (c - 12)" are written with .., their blanks squeezed out into
-- an array of character codes (Lua's strings can't be changed in place),
-- and that parsed and computed by recursive descent, one character at a
-- time; letters a to e are variables. The sizes below are the only
-- parameters.
local kExpressions = 60000  -- expressions written and evaluated
local kDepth = 3            -- operators nested at most this deep (2 levels of parentheses)

local kOperators = {"+", "-", "*"}
local PLUS, MINUS, TIMES, OPEN = string.byte("+"), string.byte("-"), string.byte("*"), string.byte("(")
local A, E, ZERO, NINE, BLANK = string.byte("a"), string.byte("e"), string.byte("0"), string.byte("9"), string.byte(" ")

local seed = 3

-- The next number of the generator, 0 to 65535.
local function NextRandom()
  seed = (seed * 1103 + 12345) & 65535
  return seed
end

-- A random expression of at most depth operators: numbers from 1 to 12 and
-- variables, so that a product of all 2^3 leaves still fits an integer. The
-- whole expression has one operator at least.
local function MakeExpression(depth)
  local r = NextRandom()
  if depth == 0 or (depth < kDepth and r < 16384) then
    if r % 3 == 0 then return string.char(A + r % 5) else return "" .. (r % 12 + 1) end
  else
    local left, right = MakeExpression(depth - 1), MakeExpression(depth - 1)
    local op = kOperators[r % 3 + 1]
    if depth == kDepth then return left .. " " .. op .. " " .. right
    else return "(" .. left .. " " .. op .. " " .. right .. ")" end
  end
end

-- The character codes of text without its blanks, and their count.
local function Squeeze(text)
  local chars, kept = {}, 0
  for i = 1, #text do
    local c = text:byte(i)
    if c ~= BLANK then
      kept = kept + 1
      chars[kept] = c
    end
  end
  return chars, kept
end

-- A parser of one squeezed text: its own position and the variables.
local Parser = {}
Parser.__index = Parser
function Parser:Peek() if self.pos <= self.limit then return self.text[self.pos] else return nil end end
function Parser:Expression()
  local value, c = self:Term(), self:Peek()
  while c == PLUS or c == MINUS do
    self.pos = self.pos + 1
    if c == PLUS then value = value + self:Term() else value = value - self:Term() end
    c = self:Peek()
  end
  return value
end
function Parser:Term()
  local value = self:Factor()
  while self:Peek() == TIMES do
    self.pos = self.pos + 1
    value = value * self:Factor()
  end
  return value
end
function Parser:Factor()
  local c = self.text[self.pos]
  self.pos = self.pos + 1
  if c == OPEN then
    local value = self:Expression()
    self.pos = self.pos + 1  -- the closing parenthesis
    return value
  elseif c >= A and c <= E then return self.variables[c - A + 1]
  else
    local value = c - ZERO
    while self.pos <= self.limit and self.text[self.pos] >= ZERO and self.text[self.pos] <= NINE do
      value = value * 10 + self.text[self.pos] - ZERO
      self.pos = self.pos + 1
    end
    return value
  end
end

local values, check, characters = {1, 2, 3, 4, 5}, 0, 0
for n = 1, kExpressions do
  values[n % 5 + 1] = n % 12 + 1
  local source = MakeExpression(kDepth)
  local chars, kept = Squeeze(source)
  local parser = setmetatable({text = chars, pos = 1, limit = kept, variables = values}, Parser)
  characters = characters + parser.limit
  check = (check + parser:Expression()) & 16777215
end
print(check + characters)
