-- Argument errors name the function the script called and count the arguments as the script wrote
-- them: through pcall (no caller name), for values inside an options list, for the forms of
-- NewOperator (which take the arguments after the form's name), and for method calls.
local T = require "testing"

local H = NewOperator("Number", 4, {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 1, 1, 1})
local psi = NewWavefunction(4, 0, {{"1100", 1}})

-- Called through pcall the caller gives no name: the registered one is used.
T.fails(CreateSpectra, "bad argument #3 to 'CreateSpectra' (Wavefunction_Type expected, got number)", H, H, 5)
T.fails(Braket, "bad argument #2 to 'Braket' (Operator_Type expected, got number)", psi, 5, psi)
T.fails(string.rep, "bad argument #1 to 'string.rep' (string expected, got no value)")

-- An option value of the wrong type is an error of the options argument, naming the option.
T.fails(function() return CreateSpectra(H, H, psi, {{"NE", 10}, {"Gamma", "wide"}}) end,
        "bad argument #4 to 'CreateSpectra' (option \"Gamma\": number expected, got string)")
T.fails(function() return CreateSpectra(H, H, psi, {{"emin", {}}}) end,
        "bad argument #4 to 'CreateSpectra' (option \"emin\": number expected, got table)")
T.fails(function() return NewOperator(4, 0, {{0, 1}}, {{"Name", {}}}) end,
        "bad argument #4 to 'NewOperator' (option \"Name\": string expected, got table)")

-- The forms of NewOperator: the form's name is argument #1.
T.fails(function() return NewOperator("Sz", 4, {0, 2}, "x") end,
        "bad argument #4 to 'NewOperator' (table expected, got string)")
T.fails(function() return NewOperator("H0", "x") end, "bad argument #2 to 'NewOperator' (number expected)")
-- ... and a later call of another function is not shifted.
T.fails(Braket, "bad argument #2 to 'Braket' (Operator_Type expected, got number)", psi, 5, psi)

-- Method calls do not count the value before the colon, as the interpreter's own checks do.
T.fails(function() return io.stdout:write({}) end, "bad argument #1 to 'write' (string expected, got table)")
T.fails(function() return io.stdout.write({}) end, "bad argument #1 to 'write' (FILE* expected, got table)")

-- A value read out of a list keeps the interpreter's stack position -1, now with the function's name.
T.fails(Tobrek.LinCombine, "bad argument #-1 to 'Tobrek.LinCombine' (number expected, got string)", {psi}, {"x"})
T.fails(function() return Tobrek:LinCombine({psi}, {"x"}) end,
        "bad argument #-1 to 'LinCombine' (number expected, got userdata)")
