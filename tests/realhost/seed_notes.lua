-- A MIDI source for the session driver: a short note every 200 samples, whatever the transport does.
-- Recording it gives the driver a MIDI region, whose notes it then replaces with the notes under test
-- (this host's Lua interface has no call that makes a MIDI region from nothing).
ardour {
  ["type"] = "dsp",
  name = "Realhost Seed Notes",
  category = "Utility",
  license = "MIT",
  author = "Quarn Music",
  description = [[Emits a short note every 200 samples.]]
}

function dsp_ioconfig ()
  return { { midi_in = 0, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

local phase = 0

function dsp_run (_, _, n_samples)
  local out = 1
  for t = 1, n_samples do
    phase = phase + 1
    if phase == 100 then
      midiout[out] = { time = t, data = { 0x90, 60, 100 } }
      out = out + 1
    elseif phase == 200 then
      midiout[out] = { time = t, data = { 0x80, 60, 0 } }
      out = out + 1
      phase = 0
    end
  end
end
