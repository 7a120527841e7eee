-- Print with {"file", ...} for operators, wave functions and spectra: a file that cannot be
-- opened or written (a full device) is an error naming it and the reason, after the writer's own
-- message;
-- a written file holds what the screen would show.

local function fails(f, text)
  local ok, message = pcall(f)
  if ok then error("no error, expected: " .. text, 2) end
  if not string.find(message, text, 1, true) then error("wrong error: " .. message .. "\nexpected: " .. text, 2) end
end

local values = {
  {"Operator_Type", NewOperator(2, 0, {{0, -1, 1}, {1, -0, 1}})},
  {"Wavefunction_Type", NewWavefunction(2, 0, {{"10", 1}})},
  {"Spectra_Type", Spectra.FromTable({{{0, 0}, {1, Complex.New(0, -1)}}})},
}
local missing = "no_such_directory_for_print/file"
local written = "print_to_files_written.txt"
for _, v in ipairs(values) do
  local kind, x = v[1], v[2]
  for _, options in ipairs({{}, {{"Full", true}}}) do
    if kind ~= "Spectra_Type" or #options == 0 then
      -- The message gives the system's reason: a missing directory is the usual mistake.
      for _, case in ipairs({{"/dev/full", "No space left on device"}, {missing, "No such file or directory"}}) do
        local name = case[1]
        local o = {{"file", name}}
        for _, extra in ipairs(options) do o[#o + 1] = extra end
        fails(function() x.Print(o) end,
              "Error in .Print(arg) of " .. kind .. ": could not write the file " .. name .. " (" .. case[2] .. ")\n")
      end
      local o = {{"file", written}}
      for _, extra in ipairs(options) do o[#o + 1] = extra end
      x.Print(o)
      local f = assert(io.open(written, "r"))
      local text = f:read("*a")
      f:close()
      assert(#text > 0, kind .. ": the file holds the printout")
    end
  end
end
os.remove(written)
