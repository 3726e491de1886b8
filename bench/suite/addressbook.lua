-- An address book: people are tables that take their methods from one
-- metatable; the book keeps them in an array and in an index table keyed by
-- "Last, First". Random lookups by name, each followed by an update or a
-- read of the person found, and now and then a survey of the whole book.
-- The sizes below are the only parameters.
local kEntries = 50        -- people in the book, 1 to 400 (20 first names by 20 last names)
local kOperations = 2400000 -- lookups by name
local kSurveyEvery = 1000  -- lookups between two surveys of the whole book

local kFirstNames = {"Ada", "Basil", "Clara", "Dmitri", "Edith", "Felix", "Greta", "Hugo",
                     "Ines", "Jonas", "Katya", "Leon", "Mira", "Nils", "Olga", "Pavel",
                     "Quinn", "Rosa", "Sven", "Tilda"}
local kLastNames = {"Abbott", "Barlow", "Castro", "Dunmore", "Ellison", "Fenwick", "Garrow",
                    "Holt", "Ivers", "Jarvis", "Kimball", "Lowry", "Marsh", "Norcross",
                    "Oakes", "Pryor", "Quayle", "Rowntree", "Stroud", "Tennant"}
local kCities = {"Ashford", "Bramley", "Corfe", "Dunham", "Elstow", "Fenby", "Grange", "Hythe"}

local Person = {}
Person.__index = Person
function Person:FullName() return self.first .. " " .. self.last end
function Person:IndexName() return self.last .. ", " .. self.first end
function Person:AreaCode() return self.phone // 10000 end
function Person:LivesIn(aCity) return self.city == aCity end
function Person:Visit() self.visits = self.visits + 1 end
function Person:ChangePhone(newPhone) self.phone = newPhone end
function Person:MoveTo(newCity) self.city = newCity end

-- Counts the visits of the people of one city: a walk over the whole book.
local function Survey(book, city)
  local total = 0
  for _, person in ipairs(book) do
    if person:LivesIn(city) then total = total + person.visits end
  end
  return total
end

local book, index = {}, {}
for j = 0, kEntries - 1 do
  local person = setmetatable({first = kFirstNames[j % 20 + 1], last = kLastNames[j // 20 + 1],
                               city = kCities[j % 8 + 1], phone = 5550000 + j * 7, visits = 0}, Person)
  book[#book + 1] = person
  index[person:IndexName()] = person
end

local seed, check = 1, 0
for op = 1, kOperations do
  seed = (seed * 1103 + 12345) & 65535
  local j = (seed // 64) % kEntries
  local found = index[kLastNames[j // 20 + 1] .. ", " .. kFirstNames[j % 20 + 1]]
  local action = seed // 8192
  if action < 2 then found:Visit()
  elseif action == 2 then found:ChangePhone((200 + seed % 800) * 10000 + op % 10000)
  elseif action == 3 then found:MoveTo(kCities[seed % 8 + 1])
  elseif action < 6 then check = (check + found:AreaCode()) & 16777215
  else check = (check + #found:FullName()) & 16777215 end
  if op % kSurveyEvery == 0 then
    check = (check + Survey(book, kCities[(op // kSurveyEvery) % 8 + 1])) & 16777215
  end
end
print(check)
