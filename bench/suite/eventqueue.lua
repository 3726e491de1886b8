-- A discrete-event simulation: event tables in a priority queue, a binary
-- heap kept in an array that grows by appending and shrinks by clearing its
-- last element. Each round schedules kQueue arrivals; every arrival popped
-- schedules its departure, so the queue fills, then drains to empty.
-- The sizes below are the only parameters.
local kQueue = 100      -- arrivals scheduled at the start of a round
local kEvents = 500000  -- events popped in all (two per arrival)

-- True when event a is due before event b (the earlier id first on a tie).
local function Before(a, b) return a.time < b.time or (a.time == b.time and a.id < b.id) end

local function Push(queue, event)
  queue[#queue + 1] = event
  local i = #queue
  while i > 1 and Before(event, queue[i // 2]) do
    queue[i] = queue[i // 2]
    i = i // 2
  end
  queue[i] = event
end

-- Takes the earliest event out of the queue and returns it.
local function Pop(queue)
  local first, n = queue[1], #queue - 1
  local last = queue[n + 1]
  queue[n + 1] = nil
  if n > 0 then
    local i = 1
    while true do
      local child = 2 * i
      if child > n then break end
      if child + 1 <= n and Before(queue[child + 1], queue[child]) then child = child + 1 end
      if not Before(queue[child], last) then break end
      queue[i] = queue[child]
      i = child
    end
    queue[i] = last
  end
  return first
end

local queue, seed, nextId, check, served = {}, 1, 0, 0, 0
for round = 1, kEvents // (2 * kQueue) do
  for k = 1, kQueue do
    seed = (seed * 1103 + 12345) & 65535
    nextId = nextId + 1
    Push(queue, {time = seed, kind = "arrival", id = nextId})
  end
  while #queue > 0 do
    local event = Pop(queue)
    if event.kind == "arrival" then
      seed = (seed * 1103 + 12345) & 65535
      Push(queue, {time = event.time + seed // 256, kind = "departure", id = event.id})
    else
      served = served + 1
    end
    check = (check * 31 + event.id) & 1048575
  end
end
print(check + served)
