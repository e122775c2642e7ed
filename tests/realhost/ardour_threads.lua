-- Shared by the session scripts (loaded with dofile from the path in REALHOST_THREADS_SCRIPT).
--
-- The host loads its MIDNAM files on a thread of its own from start-up and does not wait for it when
-- it exits; a host that exits while that thread still parses files crashes in its libraries' teardown.
-- So a script ends only once that thread is gone: it calls midnam_loader_running(fail) until false.

local pid = io.open("/proc/self/stat"):read("l"):match("^(%d+)")

local threads = {}

-- Whether the host's MIDNAM loader thread still runs; `fail` reports a thread list that cannot be read.
function threads.midnam_loader_running(fail)
  -- A thread that ends while this runs leaves a name that cannot be read.
  local names = io.popen("cat /proc/" .. pid .. "/task/*/comm 2>/dev/null")
  if not names then
    fail("could not list the host's threads")
  end
  local running = names:read("a"):find("MIDNAMLoader", 1, true) ~= nil
  names:close()
  return running
end

return threads
