-- wrk script for the link-check benchmark: HEAD every URL path of the list in
-- turn (PATHS names the file with one path a line), each thread starting at
-- its own offset.
local paths = {}
for line in io.lines(os.getenv("PATHS")) do
  paths[#paths + 1] = line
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
  return wrk.format("HEAD", path)
end
