-- Session script for ardour7-lua: makes a session for the GUI test, with one MIDI track that carries
-- one VST3 plug-in, saves it and closes it. Nothing plays.
--
-- Input (environment): REALHOST_SESSION the session folder to make (it must not exist),
-- REALHOST_SESSION_NAME the session's name, REALHOST_PLUGIN the plug-in's name, REALHOST_RESULT the
-- file to write, REALHOST_THREADS_SCRIPT the path of ardour_threads.lua.
-- Output: the file named by REALHOST_RESULT, one tab-separated item a line:
--   stage <name>    (each step as it begins, so that a host that dies names the step it was in)
--   error <message> or, last, done

local folder = os.getenv("REALHOST_SESSION")
local name = os.getenv("REALHOST_SESSION_NAME")
local plugin = os.getenv("REALHOST_PLUGIN")
local result_path = os.getenv("REALHOST_RESULT")
local threads_script = os.getenv("REALHOST_THREADS_SCRIPT")
if not folder or not name or not plugin or not result_path or not threads_script then
  error("REALHOST_SESSION, REALHOST_SESSION_NAME, REALHOST_PLUGIN, REALHOST_RESULT and "
        .. "REALHOST_THREADS_SCRIPT must be set", 0)
end

local result = assert(io.open(result_path, "w"))

local function emit(...)
  result:write(table.concat({ ... }, "\t"), "\n")
  result:flush()
end

local function fail(message)
  emit("error", message)
  result:close()
  error(message, 0)
end

emit("stage", "session")
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
if not backend or backend:isnil() then
  fail("the host's Dummy audio backend is not available")
end
if not create_session(folder, name, 48000) or not Session then
  fail("could not create a session in " .. folder)
end

emit("stage", "track")
local midi = ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1)
local tracks = Session:new_midi_track(midi, midi, false, ARDOUR.PluginInfo(), nil, nil, 1, "Tavisk",
                                      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false)
if tracks:size() ~= 1 then
  fail("could not create a MIDI track")
end
local track = tracks:front()

emit("stage", "plug-in")
local proc = ARDOUR.LuaAPI.new_plugin(Session, plugin, ARDOUR.PluginType.VST3, "")
if proc:isnil() then
  fail("VST3 plug-in '" .. plugin .. "' not found")
end
if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then
  fail("the host could not insert plug-in '" .. plugin .. "' on a MIDI track")
end

emit("stage", "save")
if Session:save_state("", false, false, false, false, false) ~= 0 then
  fail("could not save the session")
end

-- The host's MIDNAM loader thread must be gone before it exits (see ardour_threads.lua).
local threads = dofile(threads_script)
emit("stage", "close")
close_session()
local stop = ARDOUR.LuaAPI.monotonic_time() + 20 * 1000000
while threads.midnam_loader_running(fail) do
  if ARDOUR.LuaAPI.monotonic_time() > stop then
    fail("timed out waiting for the host's MIDNAM loader to finish")
  end
  ARDOUR.LuaAPI.usleep(5000)
end
emit("done")
result:close()
