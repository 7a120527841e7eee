-- The progress lines of Tobrek.CNSE and its warning for complex input, whose imaginary parts it
-- leaves out.
local O = NewOperator(2, 0, {{1, -0, 0.5}})
local B = NewWavefunction(2, 0, {{"10", 1}})
local A = NewWavefunction(2, 0, {{"01", 1}})
local real = Tobrek.CNSE(A, B, O, 0, 1, 0.5, 0.1, {{2}}, {0.25}, {0.5})
print(#real, #real[1], #real[1][1])
CnseArgs = {A, NewWavefunction(2, 0, {{"10", I}}), O, 0, 1, 0.5, 0.1, {{2}}, {0.25}, {0.5}}
local complex = load("return Tobrek.CNSE(table.unpack(CnseArgs))", "complex")()
-- The amplitude i <A|O|B> has no real part: the full form gives 0.
local re, im = Complex.Re(complex[1][1][1] + 0 * I), Complex.Im(complex[1][1][1] + 0 * I)
print(#complex, re == 0 and im == 0)
