// Orbital-name readers and writers, shell-list conversions, atom records and index maps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "atomic/orbitals/atomic_indices.h"
#include "atomic/orbitals/atoms_from_names.h"
#include "atomic/orbitals/orbital_names.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Pins down how orbital names are read, written, converted between shell and subshell lists,
// numbered and grouped into atom records. The tests are mostly tables of input and expected
// result, many of them odd names whose outcome callers may depend on. Messages go to standard
// output, so calls that print are wrapped in a capture, and the text is often compared in full;
// the helper here builds the message for a name that cannot be read. Atom records hold allocated
// names and are released with FreeAtomType before the variable is used again.
std::string CouldNot(const std::string& name) {
  return "\nCould not interpret orbital \"" + name +
         "\" as either relativistic or non-relativistic atomic orbital, returning -1\n";
}

using Names = std::vector<std::string>;

}  // namespace

// A plain shell counts 2(2l + 1) states, halved without spin: d gives 10 and 5. A subshell counts
// 2j + 1 either way, so d5/2 gives 6 and 6, and the number before an "a" is taken as it stands.
// The last letter decides, so Fe_3d_Up counts as p (6), and one digit before "/2" is read, so
// d11/2 counts as j = 1/2 (2).
TEST(OrbitalNames, CountsKappasAndMessages) {
  struct Case {
    std::string name;
    int count;
    int countWithoutSpin;
    int kappa;
    std::string message;  // of the count
  };
  const std::string relWarning = " could not be interpreted as a relativistic orbital, kappa is set to 0.\n";
  const Case cases[] = {
      {"Fe_3d", 10, 5, 0, ""},        {"Fe_4f", 14, 7, 0, ""},          {"Fe_3D", 10, 5, 0, ""},
      {"Fe_3d5/2", 6, 6, -3, ""},     {"Fe_3d3/2", 4, 4, 2, ""},        {"d52", 6, 6, -3, ""},
      {"d5 / 2", 6, 6, -3, ""},       {"d11/2", 2, 2, 0, ""},           {"Lig_7a", 7, 7, 0, ""},
      {"7a", 7, 7, 0, ""},            {"xa", 0, 0, 0, ""},              {"5j", 30, 15, 0, ""},
      {"5k", 34, 17, 0, ""},          {"Fe_3d_Dn", 46, 23, 0, ""},      {"Fe_3d_Up", 6, 3, 0, ""},
      {"s1/2", 2, 2, -1, ""},         {"p1/2", 2, 2, 1, ""},            {"g9/2", 10, 10, -5, ""},
      {"Fe_-3a", -1, -1, 0, CouldNot("Fe_-3a")}, {"5A", -1, -1, 0, CouldNot("5A")},
      {"", -1, -1, 0, CouldNot("")},  {"Fe_3x", -1, -1, 0, CouldNot("Fe_3x")},
      {"Fe_3d ", -1, -1, 0, CouldNot("Fe_3d ")},
  };
  for (const Case& c : cases) {
    // Only one capture can be open at a time, so each call gets its own, closed before the next
    // begins.
    CaptureStdout();
    EXPECT_EQ(orbToMultiplicity(c.name), c.count) << c.name;
    EXPECT_EQ(GetCapturedStdout(), c.message) << c.name;
    CaptureStdout();
    EXPECT_EQ(orbToMultiplicity(c.name, false), c.countWithoutSpin) << c.name;
    EXPECT_EQ(GetCapturedStdout(), c.message) << c.name;
    CaptureStdout();
    EXPECT_EQ(kappa(c.name), c.kappa) << c.name;
    // The capture is closed for each row, but its text is checked only for names that are not
    // relativistic; d11/2 has kappa 0 as well and is left out.
    const std::string warnings = GetCapturedStdout();
    if (c.kappa == 0 && !isRelOrbital(c.name)) {
      EXPECT_EQ(warnings, "\nWarning: Key \"" + c.name + "\"" + relWarning);
    }
  }
  // Here the "5/2" is readable but the letter before it is not, which gives a different warning
  // from that of a name without a j part.
  CaptureStdout();
  EXPECT_EQ(kappa("x5/2"), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "\nWarning: Remainder of key \"x\" could not be interpreted as a non-relativistic orbital, kappa is set "
            "to 0.\n");
  int position = -1;
  EXPECT_EQ(relAngularMomentumZNumbers("Fe_3d5/2", &position), 6);
  // The position is the index of the first character of the j part, the 5 in "Fe_3d5/2".
  EXPECT_EQ(position, 5);
  EXPECT_EQ(ShellNameToL('k'), 7);
  // This reader leaves out j, so k is l = 7, while the state count below takes j as l = 7: 2(2 * 7
  // + 1) = 30.
  EXPECT_EQ(ShellNameToL('j'), -1);
  EXPECT_EQ(ShellNameToL('D'), 2);
  EXPECT_EQ(nonRelAngularMomentumZNumbersWithSpin("5j"), 30);
  EXPECT_EQ(LToShellName(4), 'x');
  EXPECT_EQ(kappas({"2p1/2", "2p3/2"}), (std::vector<int>{1, -2}));
  CaptureStdout();
  // A bare shell name takes the kappa of its j = l + 1/2 subshell, so 3d gives -3, unlike kappa(),
  // which returns 0 for it. An unreadable name gives 0 and the error line.
  EXPECT_EQ(NamesToKappa({"2p1/2", "2p3/2", "3d", "4f5/2", "1s", "Xx"}), (std::vector<int>{1, -2, -3, 3, -1, 0}));
  EXPECT_EQ(GetCapturedStdout(), "Error: No valid name for an orbital\n");
  EXPECT_TRUE(hasNonRelOrb({"3d5/2", "3d"}));
  EXPECT_FALSE(hasNonRelOrb({}));
  EXPECT_EQ(AtomicNumberOfSymbol("Fe"), 26);
  EXPECT_EQ(AtomicNumberOfSymbol("Cn"), 112);
  // Symbols are case-sensitive, and an unknown one gives 0.
  EXPECT_EQ(AtomicNumberOfSymbol("fe"), 0);
}

TEST(OrbitalNames, Writers) {
  EXPECT_EQ(multiplicityToNonRelOrb(10), "d");
  EXPECT_EQ(multiplicityToNonRelOrb(5, false), "d");
  // Without spin the count must be 2l + 1, which is odd; 10 fits no l and is written as an
  // artificial shell.
  EXPECT_EQ(multiplicityToNonRelOrb(10, false), "10a");
  EXPECT_EQ(multiplicityToNonRelOrb(22), "h");
  // 26 would be l = 6, but the letters end at h, so the number form is used.
  EXPECT_EQ(multiplicityToNonRelOrb(26), "26a");
  EXPECT_EQ(multiplicityToNonRelOrb(0), "0a");
  EXPECT_EQ(multiplicityToNonRelOrb(-1), "Error");
  EXPECT_EQ(LPlusJToShellName(9), "??");
  EXPECT_EQ(LPlusJToShellName(-1), "??");
  struct Written {
    int a, b;
    bool relativistic;
    std::string text;
  };
  // For relativistic names a is l + j - 1/2 and 2jz is 2b - 1: (4, 3) gives d5/2 with jz = 5/2.
  // The last two rows push 2b - 1 beyond 32 bits, and the cut to 15 characters drops their final
  // "/2".
  const Written written[] = {{4, 3, true, "d5/2+5/2"},      {4, 0, true, "d5/2-1/2"},   {1, 1, true, "p1/2+1/2"},
                             {2, 0, false, "d_{3z^2-r^2}"}, {4, 0, false, "??"},        {1, 2, false, "d_{xy}"},
                             {3, 3, false, "f_{x^3-3xy^2}"}, {-70000, 5, false, "??"},
                             // Far outside the range whose names fit: cut to 15 characters.
                             {8, -2000000000, true, "g9/2-4000000001"}, {8, 2000000000, true, "g9/2+3999999999"}};
  for (const Written& w : written) {
    char* out = nullptr;
    EXPECT_EQ(w.relativistic ? LPlusJAndJzToOrbitalName(w.a, w.b, &out) : LMToOrbitalName(w.a, w.b, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), w.text.substr(0, 15)) << w.a << " " << w.b;
    // The writer allocates the text and the caller releases it with free.
    std::free(out);
  }
  EXPECT_EQ(constructOrbname(1, "Fe", 3, "d", -2), "1_Fe_3d-2");
  // A negative atom number leaves out the number prefix.
  EXPECT_EQ(constructOrbname(-1, "O", 2, "p", 0), "O_2p0");
  EXPECT_EQ(constructOrbname("O", 2, "p"), "O_2p");
  // The last argument switches off the m label, so the 4 does not appear.
  EXPECT_EQ(constructOrbname(0, "Fe", 3, "d", 4, false), "0_Fe_3d");

  struct Split {
    std::string name;
    unsigned atom;
    std::string element;
    unsigned n;
    std::string shell;
    int m;
  };
  const Split splits[] = {{"1_Fe_3d-2", 1, "Fe", 3, "d", -2}, {"Fe_3d", 0, "Fe", 3, "d", 0},
                          {"Fe_d2", 0, "Fe", 0, "d", 2},      {"1_Fe_3d5/2", 1, "Fe", 3, "d", 5},
                          {"2p", 2, "2p", 2, "p", 0},         {"O_2p", 0, "O", 2, "p", 0},
                          {"", 0, "", 0, "", 0}};
  for (const Split& s : splits) {
    // The outputs start with values that no row expects, so a field the reader leaves untouched is
    // noticed.
    unsigned atom = 9, n = 9;
    std::string element = "?", shell = "?";
    int m = 9;
    deconstructOrbname(s.name, atom, element, n, shell, m);
    EXPECT_EQ(atom, s.atom) << s.name;
    EXPECT_EQ(element, s.element) << s.name;
    EXPECT_EQ(n, s.n) << s.name;
    EXPECT_EQ(shell, s.shell) << s.name;
    EXPECT_EQ(m, s.m) << s.name;
  }
}

TEST(OrbitalNames, ListConversions) {
  // The subshell with the larger j comes first, an s shell has only one, and a name with a j part
  // passes through unchanged. Fe_10a splits like d because 10 = 2(2 * 2 + 1).
  EXPECT_EQ(nonRelToRelOrbs({"Ni_3d", "Ni_4s", "Ni_2p3/2", "Fe_10a"}),
            (Names{"Ni_3d5/2", "Ni_3d3/2", "Ni_4s1/2", "Ni_2p3/2", "Fe_10a5/2", "Fe_10a3/2"}));
  // Partners are brought together where the first of them stood, smaller j first; other names keep
  // their order.
  EXPECT_EQ(groupedRelOrbitals({"3d5/2", "4s1/2", "3d3/2", "2p"}), (Names{"3d3/2", "3d5/2", "4s1/2", "2p"}));
  EXPECT_EQ(relToNonRelOrbs(groupedRelOrbitals({"3d5/2", "4s1/2", "3d3/2"})), (Names{"3d", "4s"}));
  EXPECT_EQ(relToNonRelOrbs({"Ni_3d5/2", "Ni_3d"}), (Names{"Ni_3d"}));
  // One subshell without its partner empties the whole result, not just its own entry.
  for (const Names& unpaired : {Names{"2p3/2"}, Names{"2p3/2", "3p1/2"}}) {
    CaptureStdout();
    EXPECT_TRUE(relToNonRelOrbs(unpaired).empty());
    EXPECT_EQ(GetCapturedStdout(),
              "Error: Need a pair of relativistic orbitals to convert them to a non-relativistic one, unless l=0.\n");
  }
  EXPECT_EQ(cutRelPart("Ni_3d5/2"), "Ni_3d");
  EXPECT_EQ(cutRelPart("2s1/2"), "2s");
  // Only one digit before the slash belongs to the part that is cut, so the other 1 stays.
  EXPECT_EQ(cutRelPart("h11/2"), "h1");
  EXPECT_EQ(cutRelPart("Ni_3d5/2  "), "Ni_3d");
  EXPECT_EQ(cutRelPart("d52"), "d");
  EXPECT_EQ(nonRelToRelOrbs({"X_2a"}), (Names{"X_2a1/2"}));
  CaptureStdout();  // kappa 0 with its warning: the subshell pairs like l > 0 and has no partner
  EXPECT_TRUE(relToNonRelOrbs({"X_2a1/2"}).empty());
  GetCapturedStdout();
  EXPECT_EQ(orbsSortedByKappa({"3d"}), (Names{"3d3/2", "3d5/2"}));
  EXPECT_FALSE(QChangeFromRelToNonRel({"3d"}, {"3d", "3d3/2"}));
  EXPECT_TRUE(QOrbsBelongTogether("Ni_3d3/2", "Ni_3d"));
  EXPECT_FALSE(QOrbsBelongTogether("Ni_3d5/2", "Ni_4d5/2"));
  EXPECT_TRUE(QChangeFromRelToNonRel({"3d"}, {"3d3/2", "3d5/2"}));
  EXPECT_FALSE(QChangeFromRelToNonRel({"3d", "4s"}, {"4s", "3d"}));
  EXPECT_FALSE(QChangeFromRelToNonRel({}, {}));
  // The order follows |kappa|, negative before positive on a tie: -1, 1, -2, 2, -3. A plain
  // numeric sort would put d5/2 first.
  EXPECT_EQ(orbsSortedByKappa({"d5/2", "s1/2", "d3/2", "p3/2", "p1/2"}),
            (Names{"s1/2", "p1/2", "p3/2", "d3/2", "d5/2"}));
  EXPECT_EQ(orbsSortedByKappa({"3d", "2p1/2"}), (Names{"2p1/2", "3d3/2", "3d5/2"}));
  // Round trip of distinct non-relativistic shells.
  for (const Names& shells : {Names{"Ni_3d", "Ni_4s", "O_2p"}, Names{"4f", "5g", "1s", "Lig_10a"}, Names{}}) {
    CaptureStdout();  // kappa warns about the artificial shell's subshells
    EXPECT_EQ(relToNonRelOrbs(groupedRelOrbitals(nonRelToRelOrbs(shells))), shells);
    GetCapturedStdout();
  }
}

TEST(AtomicIndices, NumberingGroupsAndLimit) {
  // Numbers are given in list order: Fe_3d takes 0 to 9, the second name 10 to 15 and O_2p 16 to
  // 21. Even offsets are Dn and odd ones Up. The key Fe_3d_Up keeps the Up half of the first
  // shell, although the second entry bears the same name.
  AtomicIndexMap map = createAtmoicIndicesDict({"Fe_3d", "Fe_3d_Up", "O_2p"});
  EXPECT_EQ(map["Fe_3d_Up"], (std::vector<unsigned short>{1, 3, 5, 7, 9}));
  EXPECT_EQ(map["O_2p"], (std::vector<unsigned short>{16, 17, 18, 19, 20, 21}));
  EXPECT_EQ(map.count("Fe_3d_Up_Dn"), 1u);  // the second name counts 6 by its last letter
  // A group joins its members in the order given and skips numbers it already has, so the Up half
  // comes first and the rest follow. A group named like an existing orbital does not replace it:
  // Fe_3d keeps its 10 numbers.
  map = createAtmoicIndicesDict({"Fe_3d", "O_2p"}, {{"d", {"Fe_3d_Up", "Fe_3d"}}, {"Fe_3d", {"O_2p"}}});
  EXPECT_EQ(map["d"], (std::vector<unsigned short>{1, 3, 5, 7, 9, 0, 2, 4, 6, 8}));
  EXPECT_EQ(map["Fe_3d"].size(), 10u);
  // Lig_4a takes 0 to 3 and splits by spin. Lig_3a takes 4 to 6 and, with an odd count, does not;
  // a subshell is not split either.
  map = createAtmoicIndicesDict({"Lig_4a", "Lig_3a", "Fe_3d5/2"});
  EXPECT_EQ(map["Lig_4a_Dn"], (std::vector<unsigned short>{0, 2}));
  EXPECT_EQ(map.count("Lig_3a_Dn"), 0u);
  EXPECT_EQ(map.count("Fe_3d5/2_Dn"), 0u);
  EXPECT_EQ(map["Fe_3d5/2"].front(), 7);
  // 65536 spin-orbitals are the most that 16-bit indices number.
  map = createAtmoicIndicesDict({"Lig_65534a", "s"});
  EXPECT_EQ(map["s"], (std::vector<unsigned short>{65534, 65535}));
  // Too many in one shell, too many only in the sum, and a count too long for a 64-bit integer. In
  // each case the map comes back empty instead of with wrapped numbers.
  for (const Names& tooMany : {Names{"Lig_70000a"}, Names{"Lig_65536a", "s"}, Names{"Lig_99999999999999999999a"}}) {
    CaptureStdout();
    map = createAtmoicIndicesDict(tooMany, {{"g", {"s"}}});
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(map.empty());
    EXPECT_NE(out.find("Error in CreateAtomicIndices: The orbitals hold"), std::string::npos) << out;
  }
}

TEST(Atoms, GroupingAndRecords) {
  std::vector<AtomType> atoms =
      OrbsToAtoms({"0_Fe_3d-2", "0_Fe_3d-1", "0_Fe_3d0", "0_Fe_3d1", "0_Fe_3d2", "1_O_2p-1", "1_O_2p0", "1_O_2p1"});
  ASSERT_EQ(atoms.size(), 2u);
  EXPECT_STREQ(atoms[0].Name, "Fe");
  EXPECT_EQ(atoms[0].Z, 26);
  EXPECT_EQ(atoms[1].Z, 8);
  ASSERT_EQ(atoms[0].NumberOfShells, 1);
  EXPECT_STREQ(atoms[0].ShellNames[0], "3d");
  ASSERT_EQ(atoms[0].ShellDegeneracy[0], 5);
  EXPECT_STREQ(atoms[0].OrbitalNames[0][0], "-2");
  EXPECT_STREQ(atoms[0].OrbitalNames[0][4], "2");
  EXPECT_EQ(atoms[1].ShellDegeneracy[0], 3);
  EXPECT_EQ(atoms[1].Position[0], 0.0);
  for (AtomType& a : atoms) EXPECT_EQ(FreeAtomType(&a), 0);

  struct Grouping {
    Names names;
    std::vector<int> shellsPerAtom;
    std::vector<int> z;
  };
  // Only neighbours are merged, for atoms and for shells alike: Fe, O, Fe gives three atoms, and
  // 3d, 4s, 3d gives three shells. A change of element under the same number also starts a new
  // atom.
  const Grouping groupings[] = {{{"0_Fe_3d0", "1_O_2p0", "0_Fe_3d1"}, {1, 1, 1}, {26, 8, 26}},
                                {{"Fe_3d0", "Fe_4s0", "Fe_3d1"}, {3}, {26}},
                                {{"0_Fe_3d0", "0_Co_3d0"}, {1, 1}, {26, 27}},
                                {{"Lig_2p0", "fe_3d0"}, {1, 1}, {0, 0}},
                                {{"Lig_12a0"}, {1}, {0}}};
  for (const Grouping& g : groupings) {
    atoms = OrbsToAtoms(g.names);
    ASSERT_EQ(atoms.size(), g.z.size());
    for (size_t i = 0; i < atoms.size(); ++i) {
      EXPECT_EQ(atoms[i].NumberOfShells, g.shellsPerAtom[i]);
      EXPECT_EQ(atoms[i].Z, g.z[i]);
      FreeAtomType(&atoms[i]);
    }
  }
  atoms = OrbsToAtoms({"Lig_12a0"});
  EXPECT_STREQ(atoms[0].ShellNames[0], "12");  // two-digit counts are not read back
  FreeAtomType(&atoms[0]);

  // Labels from the shell names.
  AtomType atom;
  CaptureStdout();
  // Without given labels they are derived from the shell names: m from -l to l, half-integers for
  // a subshell, and a range centred on 0 for an artificial shell.
  initAtom(atom, {"4f", "3d5/2", "5a", "3x", "3d"}, {});
  EXPECT_EQ(GetCapturedStdout(), CouldNot("3x"));
  ASSERT_EQ(atom.NumberOfShells, 5);
  const std::vector<std::vector<std::string>> labels = {{"-3", "-2", "-1", "0", "1", "2", "3"},
                                                        {"-2.5", "-1.5", "-0.5", "0.5", "1.5", "2.5"},
                                                        {"-2", "-1", "0", "1", "2"},
                                                        {},
                                                        {"-2", "-1", "0", "1", "2"}};
  for (int k = 0; k < 5; ++k) {
    // The unreadable shell 3x stays in the record with degeneracy -1 and no labels, so code that
    // walks the shells must allow for both.
    EXPECT_EQ(atom.ShellDegeneracy[k], k == 3 ? -1 : static_cast<int>(labels[k].size()));
    for (size_t i = 0; i < labels[k].size(); ++i) EXPECT_STREQ(atom.OrbitalNames[k][i], labels[k][i].c_str());
  }
  EXPECT_EQ(atom.OrbitalNames[3], nullptr);
  FreeAtomType(&atom);
  EXPECT_EQ(atom.NumberOfShells, 0);
  // Z is looked up from the Name already in the record, so the name has to be set before initAtom.
  std::snprintf(atom.Name, sizeof atom.Name, "%s", "Ni");
  initAtom(atom, {"3d", "2p"}, {{"0", "1"}, {}}, true);
  EXPECT_EQ(atom.Z, 28);
  // An empty label list for one shell means no orbitals; labels are derived only when the outer
  // list is empty, as in the next call.
  EXPECT_EQ(atom.ShellDegeneracy[1], 0);
  FreeAtomType(&atom);
  initAtom(atom, {"3d"}, {}, true);
  // With spin each m is written twice, Dn before Up, which makes 2 * 5 = 10 labels.
  ASSERT_EQ(atom.ShellDegeneracy[0], 10);
  EXPECT_STREQ(atom.OrbitalNames[0][0], "-2_Dn");
  EXPECT_STREQ(atom.OrbitalNames[0][1], "-2_Up");
  EXPECT_STREQ(atom.OrbitalNames[0][9], "2_Up");
  FreeAtomType(&atom);

  // Names longer than the 256-byte buffers are cut, not written past them.
  const std::string longName(1000, 'x');
  atoms = OrbsToAtoms({"0_" + longName + "_3d0"});
  ASSERT_EQ(atoms.size(), 1u);
  // 255 characters and the terminating zero fill the buffer.
  EXPECT_EQ(std::string(atoms[0].Name), longName.substr(0, 255));
  FreeAtomType(&atoms[0]);
  initAtom(atom, {longName + "d"}, {{longName}});
  EXPECT_EQ(std::string(atom.ShellNames[0]).size(), 255u);
  EXPECT_EQ(std::string(atom.OrbitalNames[0][0]).size(), 255u);
  FreeAtomType(&atom);

  // The count of an artificial shell sets the range of m around 0. An even count cannot be met: 4a
  // gives only the three labels -1, 0, 1, and 0a still gives one.
  EXPECT_EQ(orbsAddLz({"3d", "2p", "7a", "0a", "4a"}),
            (Names{"3d-2", "3d-1", "3d0", "3d1", "3d2", "2p-1", "2p0", "2p1", "7a-3", "7a-2", "7a-1", "7a0", "7a1",
                   "7a2", "7a3", "0a0", "4a-1", "4a0", "4a1"}));
  CaptureStdout();
  EXPECT_TRUE(orbsAddLz({"3d5/2"}).empty());
  EXPECT_EQ(GetCapturedStdout(), CouldNot("3d5/2"));
}
