-- A binary search tree of tables: nodes {key, count, left, right} inserted
-- and found by walking down from the root, and walked in order with a stack
-- of nodes in an array that grows and shrinks. Each round builds a new tree.
-- The sizes below are the only parameters.
local kNodes = 200      -- keys inserted into each tree
local kKeys = 500000    -- keys inserted in all
local kKeyRange = 4096  -- keys are 0 to kKeyRange - 1, so some come again

local seed = 5

-- The next key of the generator.
local function NextKey()
  seed = (seed * 1103 + 12345) & 65535
  return seed % kKeyRange
end

local function NewNode(key) return {key = key, count = 1, left = nil, right = nil} end

-- Adds key below root, or counts it once more where it is already.
local function Insert(root, key)
  local node = root
  while true do
    if key == node.key then
      node.count = node.count + 1
      break
    end
    if key < node.key then
      if node.left == nil then
        node.left = NewNode(key)
        break
      end
      node = node.left
    else
      if node.right == nil then
        node.right = NewNode(key)
        break
      end
      node = node.right
    end
  end
end

-- The node of key below root, or nil.
local function Find(root, key)
  local node = root
  while node and node.key ~= key do
    if key < node.key then node = node.left else node = node.right end
  end
  return node
end

-- The keys in order, each times its place in the order and its count, summed.
local function InOrderSum(root)
  local stack, node, place, sum = {}, root, 0, 0
  while node or #stack > 0 do
    while node do
      stack[#stack + 1] = node
      node = node.left
    end
    node = stack[#stack]
    stack[#stack] = nil
    place = place + 1
    sum = (sum + node.key * place * node.count) & 16777215
    node = node.right
  end
  return sum
end

local check = 0
for round = 1, kKeys // kNodes do
  local root = NewNode(NextKey())
  for k = 2, kNodes do Insert(root, NextKey()) end
  local found = 0
  for k = 1, kNodes do
    local node = Find(root, NextKey())
    if node then found = found + node.count end
  end
  check = (check + found + InOrderSum(root)) & 16777215
end
print(check)
