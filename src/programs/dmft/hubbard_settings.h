// Settings of the Hubbard-model program on a super cell: the tight-binding model of one unit cell
// repeated over the super cell, a local interaction operator of one unit cell copied into every
// cell (CreateUSuperCell), the initial filling of every orbital and the numerical settings.
//
// File layout, in this order: the super cell (StreamReadCrystalStructureSuperCell), the
// tight-binding model of the unit cell on that cell's crystal
// (StreamReadTightBindingDefNoCrystalStructure), the unit-cell operator (StreamReadOperatorType),
// one filling line per atom of the unit cell (one integer per orbital, shell after shell), Nq as
// three integers on one line, then one line each: NPsi, DeltaEMax, NE, Emin, Emax, Gamma,
// zeroLancEnergy, zeroLancWaveFunction, NTriDiag, NBitsKey, SpecFile. Integers with base
// detection; no line is dropped after the three blocks.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "lattice/super_cell.h"
#include "lattice/tight_binding.h"
#include "manybody/operator/operator.h"

struct HubbardModelSettings {
  TightBindingDef TightBindingUnitCell;
  std::unique_ptr<CrystalStructureSuperCellType> SuperCell = std::make_unique<CrystalStructureSuperCellType>();
  TightBindingDef TightBindingSuperCell;
  OperatorType UUnitCell{};
  OperatorType USuperCell{};
  std::vector<std::vector<std::vector<int>>> Filling;  // [atom][shell][orbital]
  int Nq[3] = {0, 0, 0};
  int NPsi = 0;
  double DeltaEMax = 0.0;
  int NE = 0;
  double Emin = 0.0, Emax = 0.0, Gamma = 0.0, zeroLancEnergy = 0.0, zeroLancWaveFunction = 0.0;
  int NTriDiag = 0, NBitsKey = 0;
  char SpecFile[256] = {0};
  bool OperatorsSet = false;  // UUnitCell and USuperCell hold operators to release

  HubbardModelSettings() = default;
  HubbardModelSettings(const HubbardModelSettings&) = delete;
  HubbardModelSettings& operator=(const HubbardModelSettings&) = delete;
  ~HubbardModelSettings();
};

// The unit-cell operator in every cell of the super cell: fermion mode m of cell k becomes
// k NF + m, boson mode NF + b becomes n NF + k NB + b (n cells); the constant term is left out.
// 0; 1 after a message when the super cell would need more than 32768 modes (USuperCell then an
// empty operator) or an allocation fails.
int CreateUSuperCell(const OperatorType& UUnitCell, OperatorType* USuperCell,
                     const CrystalStructureSuperCellType& superCell);

// 0; 1 after a message when a block (super cell, model, operator) is refused, the super-cell
// operator cannot be made, or a word does not fit its field.
int StreamReadHubbardModelSettings(HubbardModelSettings* s, std::FILE* stream);
int ReadHubbardModelSettings(HubbardModelSettings* s);
int FileReadHubbardModelSettings(HubbardModelSettings* s, const char* fileName);
int StreamPrintHubbardModelSettings(const HubbardModelSettings& s, std::FILE* stream);
int PrintHubbardModelSettings(const HubbardModelSettings& s);
int FilePrintHubbardModelSettings(const HubbardModelSettings& s, const char* fileName, const char* mode);
