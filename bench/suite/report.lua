-- A report formatter: ledger rows of item, quantity and unit price in cents,
-- set out in columns. Amounts get thousands separators made with // and %,
-- fields are padded to their width by length tests, numbers and text are
-- joined with .., each page ends with its total, and every line is summed
-- character by character with string.byte. The sizes below are the only
-- parameters.
local kRows = 120000     -- ledger rows in the report
local kRowsPerPage = 40  -- rows between two page totals

local kItems = {"bolts", "washers", "hinges", "brackets", "rivets", "springs", "gaskets",
                "pulleys", "clamps", "bearings", "flanges", "valves", "nozzles", "spindles",
                "couplings", "sprockets"}

-- "12,345.67" for 1234567 cents.
local function Money(cents)
  local units, hundredths = cents // 100, cents % 100
  local text
  if hundredths < 10 then text = ".0" .. hundredths else text = "." .. hundredths end
  while units >= 1000 do
    local group, separator = units % 1000
    if group < 10 then separator = ",00" elseif group < 100 then separator = ",0" else separator = "," end
    text = separator .. group .. text
    units = units // 1000
  end
  return units .. text
end

-- The printed form of value, with spaces before it up to width characters.
local function PadLeft(value, width)
  local text = "" .. value
  while #text < width do text = " " .. text end
  return text
end

local function PadRight(text, width)
  while #text < width do text = text .. " " end
  return text
end

-- A checksum of one line: its character codes, each weighted by its column.
local function LineSum(line)
  local sum = 0
  for i = 1, #line do sum = sum + line:byte(i) * i end
  return sum
end

local seed, check, page, pageTotal, lines = 7, 0, 1, 0, 0
for row = 1, kRows do
  seed = (seed * 1103 + 12345) & 65535
  local quantity, price = seed % 97 + 1, seed % 5000 + 99
  local amount = quantity * price
  local line = PadRight(kItems[seed % 16 + 1], 12) .. PadLeft(quantity, 5) .. " x"
               .. PadLeft(Money(price), 9) .. PadLeft(Money(amount), 12)
  check = (check + LineSum(line)) % 1000003
  pageTotal = pageTotal + amount
  lines = lines + 1
  if row % kRowsPerPage == 0 or row == kRows then
    local footer = "Page " .. page .. ", " .. lines .. " lines, total " .. Money(pageTotal)
    check = (check + LineSum(PadLeft(footer, 50))) % 1000003
    page = page + 1
    pageTotal = 0
    lines = 0
  end
end
print(check)
