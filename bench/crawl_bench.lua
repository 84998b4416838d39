-- wrk script for the crawl benchmark: GET every page path of the site in
-- turn (PATHS names the file with one path a line), each thread starting at
-- its own offset.
local paths = {}
for line in io.lines(os.getenv("PATHS")) do
  paths[#paths + 1] = line
end

-- With RANGE set, each GET asks for the first byte only: nginx then opens
-- the page and answers with its head and one byte, the nearest that wrk
-- (which cannot send HEAD) comes to a HEAD of the same page.
local headers = nil
if os.getenv("RANGE") then
  headers = {Range = "bytes=0-0"}
end

local counter = 1
local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("counter", 1 + math.floor((threads - 1) * #paths / 2))
end

function request()
  local path = paths[counter]
  counter = counter + 1
  if counter > #paths then counter = 1 end
  return wrk.format("GET", path, headers)
end
