-- The slips of a first script on the one-particle side of the program (Green's functions and
-- their Dyson algebra, tight-binding clusters, matrices): the specified first line of each message
-- stays, and the next line says what goes there instead, with the script's own values filled in.
-- Each correct form named by a hint is run too, and gives the closed form it should.
local T = require "testing"
Verbosity(0)

local G0 = ResponseFunction.New({{0, -1, 1}, {0.5, 0.5}, type = "ListOfPoles", mu = 0})
local chain = ResponseFunction.New({{{{0}}, {{0.5}}, {{-0.2}}}, {{{1}}, {{0.7}}}, type = "Tri", mu = 0})
local TB = ResponseFunction.ToTightBinding(chain)   -- two sites, "Site_0" and "Site_1", at the origin
local S = CreateSpectra(NewOperator("Number", 2, 0, 0), NewOperator("Cr", 2, 0),
                        NewWavefunction(2, 0, {{"00", 1}}), {{"NE", 10}})

local S2 = CreateSpectra(NewOperator("Number", 2, {0, 1}, {0, 1}, {0.5, 1}),
                         {NewOperator("Cr", 2, 0), NewOperator("Cr", 2, 1)}, NewWavefunction(2, 0, {{"00", 1}}),
                         {{"NE", 10}})
local notG = "Error Green's function should be represented by a table or udata of \"ResponseFunction_type\"\n"
local atomForm = "Error ReadAtom expects a list of the form {Name, Position, {Shell1, Shell2, ...}}\n"
local listOfAtoms = "Error BlockBandDiagonalize expects a list of atoms to include for tight binding Hamiltonians\n"
  .. "(the orbitals of the listed atoms of the model start the chain, each atom {name, {x, y, z}} with its shells "
  .. "taken from the model, or {name, {x, y, z}, {{shell, {orbitals}}, ...}}: {{\"Site_0\", {0, 0, 0}}} starts it "
  .. "from the model's first atom; print(TB) lists the atoms; a block size or start vectors go with a matrix)\n"
local oneShell = "(the tight-binding form keeps the one shell of an atom of the model unchanged, the atom written "
  .. "with that shell, {name, {x, y, z}, {{shell, {orbitals}}}}: the model's first atom is {\"Site_0\", {0, 0, 0}, "
  .. "{{\"X1\", {\"X0\"}}}}; print(TB) lists the atoms)\n"
local function flatRow(entry, got)
  return "bad argument #-1 to '__mul' (table expected, got " .. got .. ")\n(entry " .. entry .. " of the matrix is a "
    .. "number, where a row goes: a matrix is a list of rows, {{1, 2}, {3, 4}}, and a vector a matrix of one column, "
    .. "{{1}, {2}, {3}}, or of one row, {{1, 2, 3}})"
end

local gaussian = GaussianRadialFunction.NewGaussianRadialFunction(0, {1.0}, {0.5})   -- R(r) = exp(-r^2 / 2)
local onGrid = "\n(this is a Gaussian radial function R(r); the function on a radial grid, P(r) = r R(r), is "
  .. "GaussianRadialFunction.ToInterpolationTimesR(g, r) with r a list of radii)"
local scratch = os.tmpname()   -- Export refuses its data before it touches the file
-- {call, the whole message without its position}
local exact = {
  -- A number, a matrix or a spectrum where a response function goes.
  {function() return ResponseFunction.CalculateGfromG0andSigma(G0, 0.3) end, notG .. "(CalculateGfromG0andSigma was "
   .. "given a number where a response function goes; a constant, such as a static self-energy, is a list of poles "
   .. "without poles: ResponseFunction.New({{0.3}, {}, type = \"ListOfPoles\", mu = 0}))"},
  {function() return ResponseFunction.CalculateSelfEnergy(G0, Matrix.Identity(2)) end, notG .. "(CalculateSelfEnergy "
   .. "was given a matrix where a response function goes; a constant block, such as a static self-energy, is a block "
   .. "list of poles without poles: ResponseFunction.New({{M}, {}, type = \"ListOfPoles\", mu = 0}))"},
  {function() return ResponseFunction.InvertEnergy(S) end, notG .. "(InvertEnergy was given a spectrum where a "
   .. "response function goes: CreateSpectra returns the spectra first and their response functions second, S, G = "
   .. "CreateSpectra(...), and G[1] is the response function of the first spectrum)"},
  -- nil: an entry the list of CreateSpectra's response functions does not have (G[0]), or a name
  -- never set.
  {function() return ResponseFunction.ToSpectra(({})[0]) end, notG .. "(ToSpectra was given nil where a response "
   .. "function goes: a variable never set (a misspelt name?), or an entry a list does not have; the response "
   .. "functions of S, G = CreateSpectra(...) are G[1] to G[#G])"},
  {function() return ResponseFunction.ChangeType(nil, "ListOfPoles") end, notG .. "(ChangeType was given nil where a "
   .. "response function goes: a variable never set (a misspelt name?), or an entry a list does not have; the "
   .. "response functions of S, G = CreateSpectra(...) are G[1] to G[#G])"},
  -- (a text is none of these, and a NaN or an infinity makes no constant: the first line alone)
  {function() return ResponseFunction.ToSpectra("G") end, notG:sub(1, -2)},
  {function() return ResponseFunction.CalculateGfromG0andSigma(G0, 0 / 0) end, notG:sub(1, -2)},
  {function() return ResponseFunction.CalculateSelfEnergy(G0, math.huge) end, notG:sub(1, -2)},
  -- mu in another case (the userdata form takes G.Mu), or not a number.
  {function() return ResponseFunction.New({{0, 0.5}, {1}, type = "ListOfPoles", Mu = 0}) end,
   "Reading List of poles without mu defined\n(the key is mu, in lower case, and this table has Mu)\n"},
  {function() return ResponseFunction.New({{0, 0.5}, {1}, type = "Tri", mu = "zero"}) end,
   "Reading Green's function represented as a tri-diagonal matrix without mu defined\n(mu holds a string, where the "
   .. "chemical potential goes as a number)\n"},
  -- The tight-binding form of BlockBandDiagonalize takes atoms of the model, not a block size.
  {function() return BlockBandDiagonalize(TB, 1) end, listOfAtoms},
  {function() return BlockBandDiagonalize(TB, "Site_0") end, listOfAtoms},
  {function() return BlockBandDiagonalize(TB, {"Site_0"}) end, atomForm .. "(entry 1 of the list of atoms; the "
   .. "model's first atom is {\"Site_0\", {0, 0, 0}})\n"},
  {function() return BlockBandDiagonalize(TB, {{"Site_0", {0, 0, 0}}, {"Site_1", {0, 0}}}) end,
   "Error ReadAtom position of atom Site_1 should be a list of 3 numbers\n(entry 2 of the list of atoms; the model's "
   .. "first atom is {\"Site_0\", {0, 0, 0}})\n"},
  -- ExtendedLigandField keeps one shell of an atom, written with it.
  {function() return Dovan.ExtendedLigandField(TB, 1) end, atomForm .. oneShell},
  {function() return Dovan.ExtendedLigandField(TB, {"Site_0", {0, 0, 0}}) end, atomForm .. oneShell},
  {function() return Dovan.ExtendedLigandField(TB, {"Site_0", {0, 0, 0}, {"X1", {"X0"}}}) end,
   "Error ReadAtom shell 1 of atom Site_0 should be a list of the form {Name, {Orbital1, Orbital2, ...}}\n" .. oneShell},
  -- A vector written as a flat list.
  {function() return Matrix.New({{2, 1}, {1, 2}}) * {1, 2} end, flatRow(1, "number")},
  {function() return Matrix.New({{2, 1}, {1, 2}}) * {{1}, 2} end, flatRow(2, "number")},
  {function() return Matrix.New({{2, 1}, {1, 2}}) * {Complex.New(1, 1), 2} end, flatRow(1, "userdata")},
  -- (a text where a row goes is no number: the first line alone)
  {function() return Matrix.New({{2, 1}, {1, 2}}) * {{1}, "2"} end,
   "bad argument #-1 to '__mul' (table expected, got string)"},
  -- A Gaussian radial function where the function on a grid goes.
  {function() return GetSlaterIntegrals({"1s"}, {gaussian}) end, "bad argument #-1 to 'GetSlaterIntegrals' "
   .. "(InterpolatingFunction_Type expected, got userdata)" .. onGrid},
  {function() return GetMultipoleIntegral(1, gaussian, gaussian) end, "bad argument #2 to 'GetMultipoleIntegral' "
   .. "(InterpolatingFunction_Type expected, got userdata)" .. onGrid},
  {function() return InterpolatingFunction.Integrate(gaussian) end, "bad argument #1 to 'Integrate' "
   .. "(InterpolatingFunction_Type expected, got userdata)" .. onGrid},
  {function() return gaussian * gaussian end, "bad argument #2 to '__mul' (number expected, got userdata)\n(a "
   .. "Gaussian radial function is multiplied by numbers only; the product of two is that of their functions on a "
   .. "grid, GaussianRadialFunction.ToInterpolationTimesR(g1, r) * GaussianRadialFunction.ToInterpolationTimesR(g2, "
   .. "r), which is r^2 R1 R2)"},
  -- (another userdata there gets no such line)
  {function() return InterpolatingFunction.Integrate(Matrix.Identity(1)) end, "bad argument #1 to 'Integrate' "
   .. "(InterpolatingFunction_Type expected, got userdata)"},
  -- The spectra of Spectra.Sum without their weights.
  {function() return Spectra.Sum(S2) end, "Error Spectra.Sum called with 1 arguments, 2 or more arguments expected\n"
   .. "(the weights of the spectra come after them, one list of 2 for a new spectrum: Spectra.Sum(S, {1, 1}) adds all "
   .. "of them)\n"},
  {function() return Spectra.Sum() end, "Error Spectra.Sum called with 0 arguments, 2 or more arguments expected\n"},
  -- Export writes numbers: the entry that is none is named.
  {function() return Tobrek.Export({{0, 1}, {0.5, Complex.New(1, 2)}}, scratch) end,
   "bad argument #-1 to 'Export' (number expected, got table)\n(row 2, entry 2 of the data is a complex number: "
   .. "Export writes numbers, a list of them or a list of rows of them, so a complex number goes as two columns, "
   .. "Complex.Re(z) and Complex.Im(z))"},
  {function() return Tobrek.Export({{0, "x"}}, scratch) end,
   "bad argument #-1 to 'Export' (number expected, got table)\n(row 1, entry 2 of the data is a string: Export "
   .. "writes numbers, a list of them or a list of rows of them)"},
  {function() return Tobrek.Export({1, 2, true}, scratch) end,
   "bad argument #-1 to 'Export' (number expected, got boolean)\n(entry 3 of the data is a boolean: Export "
   .. "writes numbers, a list of them or a list of rows of them)"},
}
for k, case in ipairs(exact) do
  local ok, message = pcall(case[1])
  T.check(not ok, "case %d: no error, expected: %s", k, case[2])
  T.check(T.strip(message) == case[2], "case %d: error '%s' is not '%s'", k, tostring(message), case[2])
end

-- The forms the hints give work. A static self-energy s as a list without poles: G0(z - s) is G0
-- shifted by s, pole by pole, in every method; a block one shifts by the matrix.
local z = Complex.New(0.1, 0.05)
for _, method in ipairs({"ListOfPolesG0", "AndG0", "TriDiagonalG0"}) do
  local G = ResponseFunction.CalculateGfromG0andSigma(G0, ResponseFunction.New({{0.3}, {}, type = "ListOfPoles", mu = 0}),
                                                      {{"Method", method}})
  T.near(G(0.1, 0.1), 0.5 / (z - 0.3 + 1) + 0.5 / (z - 0.3 - 1), 1e-12, method)
end
local Gblock = ResponseFunction.New({{{{0, 0}, {0, 0}}, {{-1, 0}, {0, 1}}}, {{{1, 0}, {0, 1}}}, type = "Tri", mu = 0})
local Sigma = {{0.3, 0.1}, {0.1, 0}}
local dressed = ResponseFunction.CalculateGfromG0andSigma(Gblock,
                                                          ResponseFunction.New({{Sigma}, {}, type = "ListOfPoles", mu = 0}))
local inverse = Matrix.Inverse(Matrix.New({{z + 1 - 0.3, -0.1}, {-0.1, z - 1}}))
local value = dressed(0.1, 0.1)
for i = 1, 2 do
  for j = 1, 2 do T.near(value[i][j], inverse[i][j], 1e-12, "block (" .. i .. ", " .. j .. ")") end
end
-- The cluster's chain from the atom the hint writes out is the chain it came from: the two sites
-- with their levels 0.5 and -0.2 and the hopping 0.7.
local TB2, U = BlockBandDiagonalize(TB, {{"Site_0", {0, 0, 0}}})
T.check(U[1][1] == 1 and U[2][2] == 1 and U[1][2] == 0, "the cluster is its own chain")
local back = BlockBandDiagonalize(TB2, {{"Site_0", {0, 0, 0}}}, {{"ReturnT", false}})
T.check(tostring(back) == tostring(TB2), "the chain of a chain is itself")
-- Entry 1 of the atom list given whole: the extended ligand field of the written-out atom runs.
local reduced, R = Dovan.ExtendedLigandField(TB, {"Site_0", {0, 0, 0}, {{"X1", {"X0"}}}})
T.check(#R == 2 and math.abs(math.abs(R[1][1]) - 1) < 1e-12, "the kept site maps onto itself: %s", tostring(R))
-- A one-column matrix is the vector: M v with M = {{2, 1}, {1, 2}}, v = (1, 2).
local Mv = Matrix.New({{2, 1}, {1, 2}}) * {{1}, {2}}
T.check(Mv[1][1] == 4 and Mv[2][1] == 5, "M v: %s", tostring(Mv))

-- A kind of data WriteData does not write: the known line on standard output and nothing else
-- there; which kinds there are and that no file was made on standard error.
local out, err = T.runScript([[
Verbosity(0)
Tobrek.WriteData("Matrix", "never-written.dat", {Matrix.Identity(2)})
print(io.open("never-written.dat") == nil)
]])
T.check(out == "Error: LuaReadDataFromFile: data type not recognized\ntrue\n", "an unknown kind of WriteData: %q", out)
T.check(err:match("^warning: [^:]*:%d+: (.*)$") == "Tobrek.WriteData: WriteData writes the kinds "
        .. "\"CompactMatrixType_Table\" and \"CSRMatrix_Type\", not \"Matrix\"; nothing was written to "
        .. "never-written.dat\n", "the warning of an unknown kind: %q", err)
os.remove(scratch)

-- The spline the hint names carries the Gaussian's moments: for R = exp(-r^2 / 2),
-- <r> = int r^3 e^(-r^2) dr / int r^2 e^(-r^2) dr = 2 / sqrt(pi).
local radii = {}
for i = 0, 2000 do radii[#radii + 1] = i * 0.005 end
local P = GaussianRadialFunction.ToInterpolationTimesR(gaussian, radii)
T.near(GetMultipoleIntegral(1, P, P) / GetMultipoleIntegral(0, P, P), 2 / math.sqrt(math.pi), 1e-7, "<r> of the Gaussian")
T.near(InterpolatingFunction.Integrate(P * P), math.sqrt(math.pi) / 4, 1e-7, "its norm")
-- and the product the hint writes is r^2 R(r)^2 at the grid points.
for _, x in ipairs({0.5, 1.25, 3}) do T.near((P * P)(x), (x * gaussian(x)) ^ 2, 1e-14, "P^2 at " .. x) end
T.near((2 * gaussian)(1.25), 2 * gaussian(1.25), 1e-15, "a number times a Gaussian")

-- The total density of states of a free ring of 6 sites from the weights the hint writes: one
-- Lorentzian of full width Gamma at every band energy -2 t cos(2 pi n / 6), weight 6 in all.
local N, t, Gamma = 6, 1.0, 0.1
local terms, Cr = {}, {}
for i = 0, N - 1 do
  terms[#terms + 1] = {i, -((i + 1) % N), -t}
  terms[#terms + 1] = {(i + 1) % N, -i, -t}
  Cr[#Cr + 1] = NewOperator("Cr", N, i)
end
local sites = CreateSpectra(NewOperator(N, 0, terms), Cr, NewWavefunction(N, 0, {{string.rep("0", N), 1}}),
                            {{"Emin", -3}, {"Emax", 3}, {"NE", 60}, {"Gamma", Gamma}})
local total = Spectra.Sum(sites, {1, 1, 1, 1, 1, 1})
T.near(total.Integral[1], N, 1e-10, "the total weight")
for _, point in ipairs(Spectra.ToTable(total)[1]) do
  local exact = 0
  for n = 0, N - 1 do
    local e = -2 * t * math.cos(2 * math.pi * n / N)
    exact = exact - (Gamma / 2) / ((point[1] - e) ^ 2 + Gamma ^ 2 / 4)
  end
  T.near(Complex.Im(point[2]), exact, 1e-9 * math.abs(exact) + 1e-12, "Im G at " .. point[1])
end

-- NTri given to the scalar chain of Matrix.Tridiagonalize, which has no length to cut: said on
-- standard error, and the chain is whole (4 entries: A0 and the 3 levels); NTri at the size or
-- with a block chain says nothing.
local _, warned = T.runScript([[
Verbosity(0)
local G = Matrix.Tridiagonalize(Matrix.Identity(3), {{"NTri", 2}})
assert(#ResponseFunction.ToTable(G)[1] == 4)
Matrix.Tridiagonalize(Matrix.Identity(3), {{"NTri", 3}})
Matrix.Tridiagonalize(Matrix.Identity(4), {{"NTri", 1}, {"BlockSize", 2}})
]])
T.check(warned:match("^warning: [^:]*:%d+: (.*)$") == "Matrix.Tridiagonalize: NTri 2 is read by the block chain only "
        .. "(option BlockSize above 1); the chain of one basis state is the whole Householder reduction, 3 levels\n",
        "NTri of a scalar chain: %q", warned)
