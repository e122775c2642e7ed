-- Session script for ardour7-lua: plays MIDI notes through one VST3 plug-in in a headless session and
-- records what the plug-in sends out.
--
-- Input: the file named by REALHOST_CONFIG, one tab-separated item a line (see ardour_host.py):
--   session <folder>   plugin <name or unique id>   rate <Hz>   timeout <seconds>
--   reopen             (the session folder holds a session saved by an earlier run: see below)
--   save               (saves the session after the plug-in pass)
--   preset <label>     (a preset of the plug-in the host loads into it before the settings)
--   param <parameter id> <normalized value>
--   note <time in samples> <pitch> <velocity> <length in samples>
--   cc <time in samples> <channel 0..15> <controller> <value>   (a control change in the region)
-- Output: the file named by REALHOST_RESULT, one tab-separated item a line:
--   plugin <name> <maker> <category> <unique id>
--   port in|out <index> <name>                    (the plug-in's MIDI ports)
--   param <id> <index> <name> <lower> <upper>     (plain range as the host shows it)
--   set <id> <normalized> <plain>
--   value <index> <plain>                        (each parameter as the host holds it before playing)
--   host <sample rate> <block size> <samples per tick>
--   in|out <time in samples> <pitch> <velocity> <length in samples>
--   cc <time in samples> <channel> <controller> <value>   (the control changes as placed in the region)
--   stage <name>       (each step as it begins, so that a host that dies names the step it was in)
--   error <message>    or, last, done
--
-- The session has three MIDI tracks, connected Seed -> Play -> Capture once before anything plays.
-- "Seed" carries a note source; "Play" records it once, which gives a MIDI region, and the region's
-- notes are then replaced by the notes under test. The source is removed, "Play" then carries the
-- plug-in and plays the region through it, and "Capture" records the plug-in's output. The host keeps
-- MIDI in ticks of 1/1920 quarter note, so every time read back is exact to one tick.
--
-- With "reopen" the script loads the session an earlier run saved instead of building one: its tracks,
-- connections, region and plug-in (with whatever state the session file gives it) are as saved, no
-- connection changes, and the plug-in plays the region once from the start. "Capture" then holds the
-- earlier recordings too; only the regions this run records are read back.
--
-- The host's own threads keep working after a call returns, under no lock the script could take: its
-- process thread reads the track graph and the port connections, its butler thread finishes every
-- stop, and a loader thread reads MIDNAM files from start-up on. So the host runs one process thread,
-- the script changes connections only with the tracks switched off, ends each recording before the
-- stop and waits after the stop until the host has finished it, and ends only once the loader is done
-- (see set_processor_usage, connect_tracks, record_pass, settle_at, and ardour_threads.lua);
-- otherwise the host crashes now and then.

local config_path = os.getenv("REALHOST_CONFIG")
local result_path = os.getenv("REALHOST_RESULT")
local threads_script = os.getenv("REALHOST_THREADS_SCRIPT")
if not config_path or not result_path or not threads_script then
  error("REALHOST_CONFIG, REALHOST_RESULT and REALHOST_THREADS_SCRIPT must name the config, result and "
        .. "thread-check files", 0)
end

local result = assert(io.open(result_path, "w"))

local function emit(...)
  local fields = {}
  for i, v in ipairs({ ... }) do
    fields[i] = tostring(v)
  end
  result:write(table.concat(fields, "\t"), "\n")
  result:flush()
end

local function stage(name)
  emit("stage", name)
end

local function fail(message)
  emit("error", message)
  result:close()
  error(message, 0)
end

local function split_tabs(line)
  local fields = {}
  for field in (line .. "\t"):gmatch("([^\t]*)\t") do
    fields[#fields + 1] = field
  end
  return fields
end

local function as_int(x)
  return string.format("%d", math.floor(x + 0.5))
end

-- Configuration ------------------------------------------------------------------------------------

local cfg = { rate = 48000, timeout = 30, params = {}, notes = {}, ccs = {}, reopen = false, save = false }
for line in io.lines(config_path) do
  local f = split_tabs(line)
  local key = f[1]
  if key == "session" then
    cfg.session = f[2]
  elseif key == "plugin" then
    cfg.plugin = f[2]
  elseif key == "rate" then
    cfg.rate = tonumber(f[2])
  elseif key == "timeout" then
    cfg.timeout = tonumber(f[2])
  elseif key == "param" then
    cfg.params[#cfg.params + 1] = { id = math.tointeger(tonumber(f[2])), value = tonumber(f[3]) }
  elseif key == "reopen" then
    cfg.reopen = true
  elseif key == "save" then
    cfg.save = true
  elseif key == "preset" then
    cfg.preset = f[2]
  elseif key == "note" then
    cfg.notes[#cfg.notes + 1] = {
      time = math.tointeger(tonumber(f[2])),
      pitch = math.tointeger(tonumber(f[3])),
      velocity = math.tointeger(tonumber(f[4])),
      length = math.tointeger(tonumber(f[5])),
    }
  elseif key == "cc" then
    cfg.ccs[#cfg.ccs + 1] = {
      time = math.tointeger(tonumber(f[2])),
      channel = math.tointeger(tonumber(f[3])),
      controller = math.tointeger(tonumber(f[4])),
      value = math.tointeger(tonumber(f[5])),
    }
  elseif key ~= "" then
    fail("unknown config item '" .. key .. "'")
  end
end
if not cfg.session or not cfg.plugin or not cfg.rate or not cfg.timeout then
  fail("config needs session, plugin, rate and timeout")
end
if cfg.reopen and (#cfg.params > 0 or #cfg.notes > 0 or #cfg.ccs > 0 or cfg.preset) then
  fail("a reopened session plays its own notes and settings: no param, preset, note or cc items")
end
for _, p in ipairs(cfg.params) do
  if not p.id or not p.value or p.value < 0 or p.value > 1 then
    fail("a parameter needs an integer id and a normalized value in 0..1")
  end
end
for _, n in ipairs(cfg.notes) do
  if not (n.time and n.pitch and n.velocity and n.length) or n.time < 0 or n.length < 1 or n.pitch < 0
      or n.pitch > 127 or n.velocity < 1 or n.velocity > 127 then
    fail("a note needs time >= 0, length >= 1, pitch 0..127 and velocity 1..127, all integers")
  end
end
for _, c in ipairs(cfg.ccs) do
  if not (c.time and c.channel and c.controller and c.value) or c.time < 0 or c.channel < 0 or c.channel > 15
      or c.controller < 0 or c.controller > 127 or c.value < 0 or c.value > 127 then
    fail("a control change needs time >= 0, channel 0..15, controller 0..127 and value 0..127, all integers")
  end
end

local deadline = ARDOUR.LuaAPI.monotonic_time() + cfg.timeout * 1000000

-- Polls until done() holds; false when the time runs out first.
local function poll(done, seconds)
  local stop = math.min(deadline, ARDOUR.LuaAPI.monotonic_time() + seconds * 1000000)
  while not done() do
    if ARDOUR.LuaAPI.monotonic_time() > stop then
      return false
    end
    ARDOUR.LuaAPI.usleep(5000)
  end
  return true
end

local function wait_for(done, what)
  if not poll(done, cfg.timeout) then
    fail("timed out waiting for " .. what)
  end
end

-- Session ------------------------------------------------------------------------------------------

stage("session")
-- One process thread, so that the host runs its tracks in turn rather than through its thread graph:
-- the host swaps that graph, whenever a track or a plug-in comes or goes, without a lock against the
-- process thread that reads it, and now and then reads a graph that is already freed.
ARDOUR.config():set_processor_usage(1)
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
if not backend or backend:isnil() then
  fail("the host's Dummy audio backend is not available")
end
-- Faster than real time; the dummy backend never drops a cycle, so results do not depend on speed.
if backend:set_driver("10x Speed") ~= 0 then
  fail("the Dummy backend refused its '10x Speed' driver")
end
if cfg.reopen then
  -- The host restores the plug-in here, with the engine already running.
  if not load_session(cfg.session, "realhost") or not Session then
    fail("could not load the session in " .. cfg.session)
  end
elseif not create_session(cfg.session, "realhost", cfg.rate) or not Session then
  fail("could not create a session in " .. cfg.session)
end
if not AudioEngine:running() then
  fail("the audio engine did not start")
end

local tempo_map = Temporal.TempoMap.read()
local tick_samples = tempo_map:sample_at_beats(Temporal.Beats(1, 0)) / 1920

-- The handshake in settle_at needs the transport to stay where it stops.
Session:cfg():set_auto_return(false)

-- Waits until the host has run `n` more process cycles.
local function cycles_pass(n, what)
  local until_samples = AudioEngine:processed_samples() + n * Session:get_block_size()
  wait_for(function() return AudioEngine:processed_samples() >= until_samples end, what)
end

-- Tracks are made without automatic connections: the script makes every connection itself.
local midi = ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1)
local function new_track(name)
  local list = Session:new_midi_track(midi, midi, false, ARDOUR.PluginInfo(), nil, nil, 1, name,
                                      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false)
  if list:size() ~= 1 then
    fail("could not create the MIDI track " .. name)
  end
  return list:front()
end

local seed, play, capture, region, span

-- Connects each pair's MIDI output to the next one's input, once, before anything plays. The host's
-- backend walks a port's connections in its process thread without a lock, and between cycles it
-- walks them again to answer the connection changes; a connection made meanwhile can crash it. So the
-- tracks are switched off first, each change waits until the cycle then running and the host's work
-- on the previous change are over (three cycles), and the tracks come back only after the last.
local function connect_tracks(tracks, links)
  for _, track in ipairs(tracks) do
    track:set_active(false, nil)
    if track:active() then
      fail("the host did not switch off track " .. track:name() .. " for its connections")
    end
  end
  for _, link in ipairs(links) do
    cycles_pass(3, "the host's cycles before connecting " .. link[1]:name() .. " to " .. link[2]:name())
    if link[1]:output():midi(0):connect(link[2]:input():midi(0):name()) ~= 0 then
      fail("could not connect " .. link[1]:name() .. " to " .. link[2]:name())
    end
  end
  cycles_pass(3, "the host's cycles after the connections")
  for _, track in ipairs(tracks) do
    track:set_active(true, nil)
  end
end

local function arm(track, on)
  track:rec_enable_control():set_value(on and 1 or 0, PBD.GroupControlDisposition.NoGroup)
end

local function regions(track)
  local list = {}
  for r in track:playlist():region_list():iter() do
    list[#list + 1] = r:to_midiregion()
  end
  return list
end

-- Locates the stopped transport to `sample`, away from where it is, and returns once the locate is
-- complete. The host completes a locate only after its butler thread has done all the transport work
-- queued before it, such as turning a capture into a region after a stop, and that work edits the
-- session without a lock: the transport reports stopped while it is still under way. The position is
-- read first: it changes when the locate starts, and the transport reports stopped again only when the
-- locate is complete.
local function settle_at(sample, what)
  if Session:transport_sample() == sample then
    fail("the transport is already at " .. sample .. " (" .. what .. ")")
  end
  Session:request_locate(sample, true, ARDOUR.LocateTransportDisposition.MustStop,
                         ARDOUR.TransportRequestSource.TRS_UI)
  wait_for(function() return Session:transport_sample() == sample and Session:transport_stopped() end,
           "the host to finish the stop (" .. what .. ")")
end

-- Records from sample 0 until the transport passes `stop_at`, stops, and returns once the host has
-- finished the capture; the transport is then back at sample 0. The track stops recording while the
-- transport still rolls, so that the process thread alone closes the capture: at a stop both the
-- process thread and the butler close it, without a lock between them, and now and then the butler
-- reads the capture's start after the process thread has cleared it and the host aborts.
local function record_pass(track, stop_at, what)
  Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop,
                         ARDOUR.TransportRequestSource.TRS_UI)
  wait_for(function() return Session:transport_stopped() and Session:transport_sample() == 0 end,
           "the locate to the start (" .. what .. ")")
  arm(track, true)
  Session:maybe_enable_record(false)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  wait_for(function() return Session:actively_recording() end, "recording to start (" .. what .. ")")
  wait_for(function() return Session:transport_sample() >= stop_at end, "the transport (" .. what .. ")")
  arm(track, false)
  cycles_pass(2, "the host's cycles after the end of the recording (" .. what .. ")")
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  wait_for(function() return Session:transport_stopped() end, "the transport to stop (" .. what .. ")")
  settle_at(0, what)
end

-- Beats of an absolute sample position, and back.
local function beats_at(samples)
  return tempo_map:quarters_at_sample(samples)
end
local function samples_at(beats)
  return tempo_map:sample_at_beats(beats)
end

local function read_notes(r, kind)
  local origin = r:position():beats() - r:start():beats()
  local list = {}
  for note in ARDOUR.LuaAPI.note_list(r:model()):iter() do
    local on = origin + note:time()
    local t = samples_at(on)
    list[#list + 1] = { t, note:note(), note:velocity(), samples_at(on + note:length()) - t }
  end
  table.sort(list, function(a, b)
    if a[1] ~= b[1] then return a[1] < b[1] end
    return a[2] < b[2]
  end)
  for _, n in ipairs(list) do
    emit(kind, as_int(n[1]), n[2], n[3], as_int(n[4]))
  end
  return list
end

-- The notes under test -----------------------------------------------------------------------------

local function find_track(name)
  local route = Session:route_by_name(name)
  local track = not route:isnil() and route:to_track() or nil
  if not track or track:isnil() then
    fail("the reopened session has no track " .. name)
  end
  return track
end

-- Control changes live in the region's model as one list of points per channel and controller; the
-- host plays each point as a control change. The lists step from point to point (the host would
-- otherwise play a ramp between them as many control changes).
local function control_list(r, channel, controller, create)
  local control = r:control(Evoral.Parameter(ARDOUR.AutomationType.MidiCCAutomation, channel, controller),
                                 create)
  if control:isnil() then
    return nil
  end
  return control:list()
end

local function add_control_changes(region_origin)
  local lists = {}
  for _, c in ipairs(cfg.ccs) do
    local key = c.channel * 128 + c.controller
    if not lists[key] then
      lists[key] = control_list(region, c.channel, c.controller, true)
      if not lists[key] then
        fail("the region has no list for controller " .. c.controller .. " on channel " .. c.channel)
      end
      lists[key]:set_interpolation(Evoral.InterpolationStyle.Discrete)
    end
    -- This host's Lua interface reads a Beats value out only as text, "<beats>:<ticks>".
    local whole, part = (beats_at(c.time) - region_origin):str():match("^(%d+):(%d+)$")
    if not whole then
      fail("could not read the position of the control change at " .. c.time)
    end
    local at = Temporal.timepos_t.from_ticks(math.tointeger(whole) * 1920 + math.tointeger(part))
    lists[key]:add(at, c.value, false, false)
  end
end

-- The control changes of the region as placed, sorted by time.
local function read_control_changes(r)
  local origin = r:position():beats() - r:start():beats()
  local list = {}
  for channel = 0, 15 do
    for controller = 0, 127 do
      local points = control_list(r, channel, controller, false)
      if points then
        for point in points:events():iter() do
          list[#list + 1] = { samples_at(origin + point.when:beats()), channel, controller, point.value }
        end
      end
    end
  end
  table.sort(list, function(a, b) return a[1] < b[1] end)
  for _, c in ipairs(list) do
    emit("cc", as_int(c[1]), c[2], c[3], as_int(c[4]))
  end
end

local function build_session()
  stage("tracks")
  seed = new_track("Seed")
  play = new_track("Play")
  capture = new_track("Capture")

  local first
  span = 0
  for _, n in ipairs(cfg.notes) do
    first = math.min(first or n.time, n.time)
    span = math.max(span, n.time + n.length)
  end
  for _, c in ipairs(cfg.ccs) do
    first = math.min(first or c.time, c.time)
    span = math.max(span, c.time)
  end
  span = span + math.floor(cfg.rate / 5)
  first = first or span

  local source = ARDOUR.LuaAPI.new_luaproc(Session, "Realhost Seed Notes")
  if source:isnil() or seed:add_processor_by_index(source, 0, nil, true) ~= 0 then
    fail("the seed note source did not load")
  end
  connect_tracks({ seed, play, capture }, { { seed, play }, { play, capture } })
  stage("seed recording")
  record_pass(play, span, "the seed recording")
  -- The Seed track falls silent; its connection to Play stays, so no connection changes from here on.
  if seed:remove_processor(source, nil, true) ~= 0 then
    fail("the seed note source could not be removed")
  end

  local made = regions(play)
  if #made ~= 1 then
    fail("recording the seed notes gave " .. #made .. " regions instead of one")
  end
  region = made[1]
  local region_origin = region:position():beats() - region:start():beats()
  local region_at = region:position():samples()
  if region_at > first or region_at + region:length():samples() < span then
    fail("the recorded region does not cover the notes")
  end

  stage("notes under test")
  local model = region:model()
  local edit = model:new_note_diff_command("notes under test")
  for note in ARDOUR.LuaAPI.note_list(model):iter() do
    edit:remove(note)
  end
  for _, n in ipairs(cfg.notes) do
    local on = beats_at(n.time)
    local off = beats_at(n.time + n.length)
    edit:add(ARDOUR.LuaAPI.new_noteptr(0, on - region_origin, off - on, n.pitch, n.velocity))
  end
  model:apply_command(Session, edit)
  add_control_changes(region_origin)
end

if cfg.reopen then
  stage("reopened session")
  play = find_track("Play")
  capture = find_track("Capture")
  local made = regions(play)
  if #made ~= 1 then
    fail("the reopened session has " .. #made .. " regions on Play instead of one")
  end
  region = made[1]
else
  build_session()
end

-- The plug-in --------------------------------------------------------------------------------------

local function insert_plugin()
  local proc = ARDOUR.LuaAPI.new_plugin(Session, cfg.plugin, ARDOUR.PluginType.VST3, "")
  if proc:isnil() then
    local known = {}
    for info in ARDOUR.LuaAPI.list_plugins():iter() do
      if info.type == ARDOUR.PluginType.VST3 then
        known[#known + 1] = info.name
      end
    end
    for _, name in ipairs(known) do
      if name == cfg.plugin then
        fail("the host found VST3 plug-in '" .. cfg.plugin .. "' but could not instantiate it")
      end
    end
    fail("VST3 plug-in '" .. cfg.plugin .. "' not found; the host knows: [" .. table.concat(known, ", ")
         .. "]")
  end
  if play:add_processor_by_index(proc, 0, nil, true) ~= 0 then
    fail("the host could not insert plug-in '" .. cfg.plugin .. "' on a MIDI track")
  end
  return proc
end

stage("plug-in")
local proc
if cfg.reopen then
  proc = play:nth_plugin(0)
  if proc:isnil() or proc:to_insert():isnil() then
    fail("the reopened session has no plug-in on Play")
  end
else
  proc = insert_plugin()
end
local insert = proc:to_insert()
local plugin = insert:plugin(0)
local info = plugin:get_info()
emit("plugin", plugin:name(), plugin:maker(), info.category, plugin:unique_id())
for _, dir in ipairs({ "in", "out" }) do
  local streams = dir == "in" and insert:natural_input_streams() or insert:natural_output_streams()
  for i = 0, streams:n_midi() - 1 do
    emit("port", dir, i, plugin:describe_io_port(ARDOUR.DataType("midi"), dir == "in", i).name)
  end
end

-- The host numbers parameters by position; the VST3 parameter ids appear, in the same order, only in
-- the saved session, so the session is saved once and the plug-in's entry read back.
local inputs = {}
for i = 0, plugin:parameter_count() - 1 do
  if plugin:parameter_is_input(i) then
    inputs[#inputs + 1] = i
  end
end

-- A reopened session keeps the settings it was saved with; only a new one takes settings.
local function apply_params()
  if cfg.preset then
    -- The host hands the preset's component state to the plug-in's setState, as it does on a restore.
    local record = plugin:preset_by_label(cfg.preset)
    if not record then
      fail("the host found no preset '" .. cfg.preset .. "' of the plug-in")
    end
    if not plugin:load_preset(record) then
      fail("the host could not load preset '" .. cfg.preset .. "' into the plug-in")
    end
  end
  if Session:save_state("", false, false, false, false, false) ~= 0 then
    fail("could not save the session")
  end
  local session_file = ARDOUR.LuaAPI.build_filename(Session:path(), Session:snap_name() .. ".ardour")
  local file = io.open(session_file, "r")
  if not file then
    fail("could not read the saved session " .. session_file)
  end
  local saved = file:read("a")
  file:close()
  local entry_at = saved:find('<Processor id="' .. proc:to_stateful():id():to_s() .. '"', 1, true)
  local entry_end = entry_at and saved:find("</Processor>", entry_at, true)
  if not entry_end then
    fail("the saved session has no entry for the plug-in")
  end
  local ids = {}
  for id in saved:sub(entry_at, entry_end):gmatch('<Port id="(%d+)"') do
    ids[#ids + 1] = math.tointeger(tonumber(id))
  end
  if #ids ~= #inputs then
    fail("the saved session lists " .. #ids .. " parameter ids for " .. #inputs .. " parameters")
  end

  local by_id = {}
  for k, index in ipairs(inputs) do
    local _, desc = plugin:get_parameter_descriptor(index, ARDOUR.ParameterDescriptor())
    local range = { index = index, lower = desc[2].lower, upper = desc[2].upper }
    by_id[ids[k]] = range
    emit("param", ids[k], index, plugin:parameter_label(index), range.lower, range.upper)
  end

  -- The host takes plain values and hands the plug-in plainParamToNormalized of them, so a normalized
  -- value goes through the plug-in's own range: exact for linear parameters.
  for _, p in ipairs(cfg.params) do
    local range = by_id[p.id]
    if not range then
      fail("the plug-in has no parameter with id " .. p.id)
    end
    local plain = range.lower + p.value * (range.upper - range.lower)
    if not ARDOUR.LuaAPI.set_processor_param(proc, range.index, plain) then
      fail("the host refused value " .. plain .. " for parameter id " .. p.id)
    end
    emit("set", p.id, p.value, plain)
  end
end

if not cfg.reopen then
  apply_params()
end
for _, index in ipairs(inputs) do
  local value, refs = ARDOUR.LuaAPI.get_processor_param(proc, index, false)
  if not refs[3] then
    fail("the host has no value for parameter " .. index)
  end
  emit("value", index, value)
end

emit("host", as_int(Session:nominal_sample_rate()), Session:get_block_size(), tick_samples)
local placed = read_notes(region, "in")
read_control_changes(region)
if cfg.reopen then
  span = 0
  for _, n in ipairs(placed) do
    span = math.max(span, n[1] + n[4])
  end
  span = span + math.floor(cfg.rate / 5)
end

-- Playback through the plug-in ---------------------------------------------------------------------

stage("plug-in pass")
-- A few cycles so that the parameter changes reach the plug-in before the first note.
cycles_pass(4, "the host's cycles after the parameter changes")
local earlier = {}
for _, r in ipairs(regions(capture)) do
  earlier[r:to_stateful():id():to_s()] = true
end
record_pass(capture, span + math.floor(cfg.rate / 10), "the plug-in pass")
stage("results")
for _, r in ipairs(regions(capture)) do
  if not earlier[r:to_stateful():id():to_s()] then
    read_notes(r, "out")
  end
end
if cfg.save then
  stage("save")
  -- The host asks the plug-in for its state here, with the engine running.
  if Session:save_state("", false, false, false, false, false) ~= 0 then
    fail("could not save the session")
  end
end

-- The script ends only once the host's MIDNAM loader thread is gone (see ardour_threads.lua).
local threads = dofile(threads_script)
stage("close")
close_session()
wait_for(function() return not threads.midnam_loader_running(fail) end, "the host's MIDNAM loader to finish")
emit("done")
result:close()
