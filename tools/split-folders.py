#!/usr/bin/env python3
"""Moves the flat files of src/greens, src/atomic, src/solvers, src/script and src/spectra (and of the
same folders under tests/) into one folder per subsystem or part of one, and rewrites every path
that names a moved file.

    tools/split-folders.py            check the mapping, move (git mv), rewrite, stage, report
    tools/split-folders.py --dry-run  check the mapping and print what would move; change nothing
    tools/split-folders.py --layers   only list the includes that point up a layer

Run from anywhere inside the repository, on a work tree without uncommitted changes to tracked
files. A file of those flat folders that neither the table nor a rule below places stops the run
before anything changes; add it to TABLE and run again. Running again after a completed run moves
nothing and rewrites nothing (new flat files that landed since are moved the same way).

What is rewritten: #include lines in src/, tests/, bench/ (relative ones stay relative, those
through src/ stay through src/), and every other mention of a moved path
(src/greens/x.cpp, greens/x.h, tests/atomic/x.lua, ...) in the tracked text files: CMake files,
docs, tools, the sources' comments. The table of folders in docs/architecture.md is replaced by
ARCHITECTURE_TABLE. The changes are staged, not committed.
"""

import hashlib
import os
import re
import subprocess
import sys

# Folder of each subsystem: (area, folder) -> what it holds. The areas are src/<area> and
# tests/<area>; tests of a subsystem go to tests/<area>/<folder>.
GREENS = "greens"
ATOMIC = "atomic"
SOLVERS = "solvers"
SCRIPT = "script"
SPECTRA = "spectra"

# The mapping of the files that exist when this tool was written: base name -> folder. Tests
# (tests/<area>/...) use the same table; a test not named here goes where its stem goes.
TABLE = {
    GREENS: {
        "chains": """
            chain_algebra.cpp chain_algebra.h chain_eigensystem.cpp chain_eigensystem.h chain_files.cpp
            chain_files.h chain_listings.cpp chain_listings.h chain_operations.cpp chain_operations.h
            dense_chain_reductions.cpp dense_chain_reductions.h green_conversions.cpp green_conversions.h
            green_dense_forms.cpp green_dense_forms.h green_evaluation.cpp green_evaluation.h green_messages.h
            green_records.cpp green_records.h green_spectra.cpp green_spectra.h impurity_occupation.cpp
            impurity_occupation.h model_densities.cpp model_densities.h pole_grid_placement.cpp
            pole_grid_placement.h pole_list_algebra.cpp pole_list_algebra.h pole_list_occupation.cpp
            pole_list_occupation.h pole_list_reduction.cpp pole_list_reduction.h pole_list_subtraction.cpp
            pole_list_subtraction.h star_lanczos.cpp star_lanczos.h two_chain_bath.cpp two_chain_bath.h
            two_chain_bath_algebra.cpp two_chain_bath_conversions.cpp two_chain_bath_star_forms.cpp
            two_chain_operations.cpp two_chain_operations.h two_chain_spectra.cpp two_chain_spectra.h
            two_chain_split.cpp two_chain_split.h
            chain_algebra_test.cpp chain_eigensystem_test.cpp chain_files_test.cpp chain_listings_test.cpp
            chain_operations_test.cpp chain_text_fixture.h dense_chain_reductions_test.cpp
            green_conversions_test.cpp green_dense_forms_test.cpp green_evaluation_test.cpp green_fixtures.h
            green_records_test.cpp green_spectra_test.cpp hermitian_poles_test.cpp impurity_occupation_test.cpp
            model_densities_test.cpp pole_grid_placement_test.cpp pole_list_algebra_test.cpp
            pole_list_fixtures.h pole_list_occupation_test.cpp pole_list_reduction_test.cpp
            pole_list_subtraction_test.cpp star_lanczos_test.cpp two_chain_bath_test.cpp two_chain_fixtures.h
            two_chain_test.cpp
        """,
        "block": """
            block_band_reduction.cpp block_chain_conversions.cpp block_chain_forms.cpp block_chain_internals.h
            block_chain_spectra.cpp block_chains.h block_green_printers.cpp block_green_printers.h
            block_green_records.cpp block_green_records.h block_natural_orbitals.cpp block_natural_orbitals.h
            block_pole_hermitian.cpp block_pole_internals.h block_pole_lists.cpp block_pole_lists.h
            block_pole_reduction.cpp block_pole_repair.cpp block_representation_conversions.cpp
            block_representation_conversions.h
            block_chains_test.cpp block_form_fixtures.h block_green_printers_test.cpp block_green_records_test.cpp
            block_natural_orbitals_test.cpp block_pole_fixtures.h block_pole_hermitian_test.cpp
            block_pole_lists_test.cpp block_pole_reduction_test.cpp block_representation_conversions_test.cpp
        """,
        "response": """
            anderson_impurity_operators.cpp impurity_hamiltonians.cpp impurity_hamiltonians.h
            impurity_model_script.cpp impurity_model_script.h matrix_tridiagonalize_script.cpp
            response_block_table_readers.cpp response_conversion.cpp response_energy_inversion.cpp
            response_energy_inversion.h response_function.cpp response_function.h response_function_library.cpp
            response_function_library.h response_function_script.cpp response_function_script.h
            response_function_spectra.cpp response_function_spectra.h response_star_orbital_writers.cpp
            response_table_internals.h response_table_readers.cpp response_tables.h
            impurity_hamiltonians_test.cpp impurity_operators.lua matrix_tridiagonalize.lua
            response_function_block_tables.lua response_function_copy_and_chains.lua
            response_function_inversion.lua response_function_spectra.lua response_function_tables.lua
            response_function_test.cpp response_function_values.lua response_tables_test.cpp
            hostile_green_files_test.cpp
        """,
        "dyson": """
            bath_green_function.cpp bath_green_function.h bath_green_function_handles.cpp
            bath_green_function_script.cpp block_bath_green_function.cpp g_from_g0_and_sigma.h
            g_from_g0_and_sigma_chains.cpp g_from_g0_and_sigma_internals.h g_from_g0_and_sigma_poles.cpp
            g_from_g0_and_sigma_script.cpp g_from_g0_and_sigma_script.h g_from_g0_and_sigma_star.cpp
            older_bath_forms.cpp older_bath_forms.h self_energy.cpp self_energy.h self_energy_script.cpp
            self_energy_spectral.cpp self_energy_tobrek.cpp self_energy_tobrek.h self_energy_tobrek_script.cpp
            bath_green_function_test.cpp g_from_g0_and_sigma.lua g_from_g0_and_sigma_test.cpp
            hybridization_function.lua older_bath_forms_test.cpp self_energy.lua self_energy_test.cpp
            self_energy_tobrek.lua self_energy_tobrek_test.cpp
        """,
        # The chain of a dense matrix runs the dense Lanczos of the tridiagonalisation programs.
        "../programs/tridiagonalisation": """
            dense_matrix_chain.cpp dense_matrix_chain.h
        """,
    },
    ATOMIC: {
        "orbitals": """
            atom_type.h atomic_indices.cpp atomic_indices.h atomic_number_operators.cpp atomic_number_operators.h
            atoms_from_names.cpp atoms_from_names.h coupling_constants.cpp coupling_constants.h orbital_names.cpp
            orbital_names.h orbital_names_script.cpp orbital_rotation.cpp orbital_rotation.h shell_rotations.cpp
            shell_rotations.h
            atomic_number_operators.lua atomic_number_operators.lua.expected orbital_names_test.cpp
            orbital_script_functions.lua orbital_script_functions.lua.expected rotation_physics.lua
            shell_rotations_test.cpp
        """,
        "radial": """
            atomic_solver_services.cpp atomic_solver_services.h radial_coulomb_energies.cpp
            radial_coulomb_energies.h radial_inputs.cpp radial_inputs.h radial_inputs_script.cpp
            radial_inputs_script.h slater_tuples.cpp slater_tuples.h
            dual_functions_test.cpp eigen_differential_grid_test.cpp free_wave_tobrek.lua
            gaussian_radial_script.lua gaussian_radial_script.lua.expected gaussian_radial_test.cpp
            interpolating_function_script.lua interpolating_function_script.lua.expected
            interpolating_function_test.cpp multipole_integrals_script.lua multipole_integrals_script.lua.expected
            radial_coulomb_energies_test.cpp radial_inputs_hostile.lua radial_inputs_test.cpp
            radial_quadrature_test.cpp radial_tobrek_script.lua radial_tobrek_script.lua.expected
            radial_toolkit_test.cpp slater_bspline_drivers_test.cpp slater_drivers_test.cpp
            slater_integrals_script.lua slater_integrals_script.lua.expected slater_records_kernels_test.cpp
            slater_script_tables_test.cpp slater_tuples_test.cpp
        """,
        "hartree_fock": """
            atomic_hartree_fock.lua bspline_slater_tables_test.cpp h0_operator.lua hf_banded_eigen_test.cpp
            hf_operator_forms_test.cpp hf_scf_loop_test.cpp hf_super_matrices_test.cpp hf_tools.lua
        """,
        "relativistic": """
            atomic_failure.h continuum_basis.cpp continuum_basis.h continuum_basis_arrays.cpp
            continuum_basis_arrays.h continuum_basis_script.cpp continuum_hamiltonian.cpp continuum_hamiltonian.h
            continuum_kernels.cpp continuum_kernels.h continuum_slater_integrals.cpp continuum_slater_integrals.h
            continuum_slater_integrals_script.cpp dirac_operator.cpp dirac_operator.h dirac_operator_script.cpp
            dirac_oscillator.cpp dirac_oscillator.h transition_self_energy.cpp transition_self_energy.h
            transition_self_energy_script.cpp
            continuum_basis.lua continuum_basis.lua.expected continuum_basis_test.cpp continuum_hamiltonian_test.cpp
            continuum_oscillator_test.cpp continuum_slater_integrals.lua continuum_slater_integrals_test.cpp
            dirac_operator.lua dirac_operator_test.cpp dirac_oscillator_test.cpp transition_self_energy.lua
            transition_self_energy_lines.lua transition_self_energy_lines.lua.expected
            transition_self_energy_test.cpp
        """,
        # The Breit interaction and the Auger-Meitner self-energy are built on the operator builders
        # (atomic_u.h, auger_meitner_operators.h), so they sit with them, not below them.
        "operators": """
            atomic_u.cpp atomic_u.h atomic_u_script.cpp auger_meitner_operators.cpp auger_meitner_operators.h
            auger_meitner_operators_script.cpp auger_meitner_self_energy.cpp auger_meitner_self_energy.h
            auger_meitner_self_energy_script.cpp breit_four_shells.cpp breit_four_shells.h breit_interaction.cpp
            breit_interaction.h breit_script.cpp continuum_u_script.cpp relativistic_coulomb.cpp
            relativistic_coulomb.h relativistic_coulomb_script.cpp relativistic_dipole.cpp relativistic_dipole.h
            relativistic_dipole_script.cpp
            atomic_u.lua atomic_u_bspline.lua atomic_u_forms.lua auger_meitner_operators.lua
            auger_meitner_operators_test.cpp auger_meitner_self_energy.lua auger_meitner_self_energy_lines.lua
            auger_meitner_self_energy_lines.lua.expected breit.lua breit_four_shells.lua
            breit_interaction_test.cpp continuum_u.lua relativistic_coulomb.lua relativistic_coulomb_test.cpp
            relativistic_dipole.lua relativistic_dipole_test.cpp
        """,
    },
    SOLVERS: {
        "kernels": """
            shared_basis_kernels.h shared_basis_sweeps.cpp shared_basis_kernels_test.cpp page_kernel_fixtures.h
        """,
        "lanczos": """
            lanczos_fixed_basis.cpp lanczos_fixed_basis.h
            lanczos_ground_state.cpp lanczos_ground_state.h lanczos_ground_state_eigensystem.cpp
            lanczos_ground_state_kernels.cpp lanczos_ground_state_kernels.h lanczos_krylov.cpp lanczos_plain.cpp
            lanczos_steps.h lanczos_tridiagonalize.h linear_map_lanczos.cpp linear_map_lanczos.h
            lanczos_fixed_basis_test.cpp
            lanczos_fixtures.h lanczos_ground_state_test.cpp lanczos_krylov_fixed_basis_test.cpp
            lanczos_krylov_test.cpp lanczos_output_test.cpp lanczos_plain_test.cpp linear_map_lanczos_test.cpp
        """,
        "eigensystem": """
            convergence_settings.cpp convergence_settings.h eigensystem.h fixed_basis_eigenstates.cpp
            restarted_block_lanczos.cpp script_function.cpp ground_state_search.cpp product_choice.h
            repeatable_steps.cpp repeatable_steps.h
            eigensystem.lua default_accuracy.lua growing_basis.lua large_constant.lua restricted_search.lua
            restricted_space.lua scale.lua sparse.lua deflation_test.cpp ground_state_search_test.cpp
            convergence_settings_test.cpp start_functions_test.cpp orthogonalisation_test.cpp
            repeatable_steps_test.cpp rayleigh_ritz_complex_test.cpp
        """,
        # Tobrek.SparseOperator prints a trial of block Lanczos steps on an operator's sparse matrix.
        "block_lanczos": """
            block_lanczos.h block_lanczos_core.cpp block_lanczos_core.h block_lanczos_families.cpp
            block_lanczos_fixed_basis.cpp block_lanczos_fixed_basis.h sparse_operator_script.cpp
            block_lanczos_fixed_basis_test.cpp block_lanczos_fixtures.h block_lanczos_test.cpp
            sparse_operator_script_test.cpp
        """,
    },
    SCRIPT: {
        # What native code needs of every operator and wave-function value, and their saved source.
        "values": """
            script_values.cpp script_values.h value_source_forms.cpp
            hostile_values.lua released_values_hostile.lua integer_arguments.lua
        """,
        "operators": """
            operator_arithmetic_script.cpp operator_conversions_script.cpp operator_exponential_script.cpp
            operator_matrix_script.cpp operator_script.cpp operator_script.h operator_text.cpp operator_text.h
            partial_operator_script.cpp restriction_script.cpp restriction_script.h
            operator_algebra.lua operator_algebra.lua.expected operator_conversions.lua operator_conversions_test.cpp
            operator_exponential.lua operator_exponential.lua.expected operator_matrices.lua
            operator_matrix_warning.lua operator_matrix_warning.lua.expected operator_values_test.cpp
            partial_operator.lua partial_operator.lua.expected partial_operator_test.cpp
        """,
        "wavefunctions": """
            application_script.cpp braket_list_script.cpp braket_script.cpp density_matrix_script.cpp
            determinant_strings_script.cpp determinant_strings_script.h mean_field_script.cpp
            new_wavefunction_script.cpp orthonormalize_script.cpp recombination_script.cpp
            tensor_product_script.cpp wavefunction_arithmetic_script.cpp wavefunction_script.cpp
            wavefunction_script.h wavefunction_text.cpp wavefunction_text.h
            braket.lua braket.lua.expected density_mean_field.lua determinant_strings.lua
            determinant_strings.lua.expected new_wavefunction.lua new_wavefunction.lua.expected
            operator_application_test.cpp orthonormalize.lua orthonormalize_script_test.cpp print_to_files.lua
            print_to_files.lua.expected read_wavefunction.lua recombination.lua recombination.lua.expected
            tensor_product.lua tensor_product.lua.expected wavefunction_lists_test.cpp wavefunction_values_test.cpp
        """,
        "generic": """
            generic_conjugation.cpp generic_copy_chop.cpp generic_copy_chop.h rotate_statistics_script.cpp
            generic_conjugation.lua generic_conjugation.lua.expected generic_copy_chop.lua rotate_statistics.lua
            rotate_statistics.lua.expected rotate_statistics_test.cpp
        """,
        # Tobrek.ReadData and friends hold their numbers in CSRMatrix_Type values.
        "matrices": """
            csr_matrix_value.h data_files_script.cpp matrix_access.cpp matrix_constructors.cpp
            matrix_constructors.h matrix_functions_script.cpp matrix_reshape.cpp matrix_script.cpp matrix_script.h
            sparse_matrix_script.cpp sparse_matrix_script.h tensor_script.cpp tensor_script.h tensor_tables.cpp
            tensor_tables.h
            data_files.lua hostile_tensor_boson_test.cpp matrix_access_test.cpp matrix_constructors.lua
            matrix_constructors.lua.expected matrix_constructors_test.cpp matrix_enlarge.lua matrix_functions_test.cpp
            matrix_reshape.lua matrix_reshape.lua.expected matrix_tables.lua matrix_tables.lua.expected
            matrix_values_test.cpp sparse_matrix_values.lua sparse_matrix_values.lua.expected
            sparse_matrix_values_test.cpp tensor_values.lua
        """,
    },
    SPECTRA: {
        # The Spectra_Type value and the Spectra library.
        "values": """
            spectra_arithmetic.cpp spectra_broadening_script.cpp spectra_library.cpp spectra_script.cpp
            spectra_script.h spectra_source_form.cpp spectra_table_form.cpp
            spectra_integral_arithmetic.lua spectra_script.lua kramers_kronig_test.cpp
        """,
        # CreateSpectra and the other ways to a spectrum or a chain: pole sums on grids, spectra of
        # matrices, block band forms, Lanczos on sparse matrices, response-function tables.
        "create": """
            block_band_script.cpp block_response_table_writers.cpp block_response_table_writers.h
            create_spectra.cpp create_spectra_tensor.cpp create_spectra_tensor.h matrix_spectra.cpp matrix_spectra.h
            pole_grid.cpp pole_grid.h pole_grid_script.cpp pole_grid_script.h response_table_pushers.h
            response_table_writers.cpp response_table_writers.h sparse_tridiagonalize_script.cpp
            block_band_diagonalize.lua create_spectra_file_test.cpp create_spectra_sparse_chain.lua
            create_spectra_sparse_krylov.lua create_spectra_tensor_test.cpp create_spectra_test.cpp
            hostile_thresholds.lua matrix_spectra_test.cpp nio_l23_xas.lua plot_spectrum.lua pole_grid_test.cpp
            response_table_writers_test.cpp sparse_tridiagonalize.lua sparse_tridiagonalize_lines.lua
            sparse_tridiagonalize_lines.lua.expected
        """,
        "resonant": """
            fluorescence_yield.cpp resonant_arguments.cpp resonant_arguments.h resonant_continuum_selfenergy.cpp
            resonant_dense.cpp resonant_first_form.cpp resonant_intermediate.cpp resonant_intermediate.h
            resonant_lanczos.cpp resonant_lanczos_halves.h resonant_script.cpp resonant_selfenergy.cpp
            resonant_selfenergy.h resonant_selfenergy_script.cpp resonant_spectra.h resonant_tables.cpp
            resonant_tensor.cpp
            resonant_continuum_selfenergy_test.cpp resonant_kernels_test.cpp resonant_script_fixture.h
            resonant_selfenergy.lua resonant_selfenergy_test.cpp resonant_spectra.lua resonant_tensor_test.cpp
            resonant_windows.lua
        """,
    },
}

# Files not in the table: the longest prefix of the file's stem decides. Only prefixes that name
# one subsystem's files stand here.
PREFIX_RULES = {
    GREENS: [
        ("block_bath_", "dyson"), ("block_", "block"),
        ("chain_", "chains"), ("dense_chain_", "chains"), ("green_", "chains"), ("pole_list_", "chains"),
        ("pole_grid_", "chains"), ("star_", "chains"), ("two_chain_", "chains"),
        ("response_", "response"), ("impurity_hamiltonian", "response"), ("impurity_model", "response"),
        ("self_energy", "dyson"), ("g_from_g0_and_sigma", "dyson"), ("bath_green_function", "dyson"),
        ("hybridization_function", "dyson"),
    ],
    ATOMIC: [
        ("orbital_", "orbitals"), ("shell_rotation", "orbitals"), ("atoms_from_names", "orbitals"),
        ("atomic_indices", "orbitals"), ("atomic_number_operators", "orbitals"),
        ("coupling_constants", "orbitals"),
        ("radial_", "radial"), ("slater_", "radial"), ("interpolating_function", "radial"),
        ("gaussian_radial", "radial"), ("multipole_integrals", "radial"), ("dual_functions", "radial"),
        ("eigen_differential", "radial"), ("bspline_toolkit", "radial"), ("quadrature", "radial"),
        ("hf_", "hartree_fock"), ("hartree_fock", "hartree_fock"), ("atomic_hartree_fock", "hartree_fock"),
        ("dirac_", "relativistic"), ("continuum_", "relativistic"), ("transition_self_energy", "relativistic"),
        ("continuum_u", "operators"), ("atomic_u", "operators"), ("relativistic_coulomb", "operators"),
        ("relativistic_dipole", "operators"), ("auger_meitner_", "operators"), ("breit", "operators"),
    ],
    SOLVERS: [
        ("block_lanczos", "block_lanczos"), ("sparse_operator", "block_lanczos"),
        ("eigensystem", "eigensystem"), ("lanczos", "lanczos"), ("krylov", "eigensystem"),
        ("convergence_settings", "eigensystem"), ("linear_map_lanczos", "lanczos"), ("rayleigh_ritz", "eigensystem"),
        ("repeatable_steps", "eigensystem"), ("shared_basis", "kernels"), ("step_memory", "lanczos"),
    ],
    SCRIPT: [
        ("script_values", "values"), ("value_source", "values"),
        ("operator_", "operators"), ("partial_operator", "operators"), ("restriction", "operators"),
        ("wavefunction_", "wavefunctions"), ("new_wavefunction", "wavefunctions"), ("braket", "wavefunctions"),
        ("orthonormalize", "wavefunctions"), ("determinant_strings", "wavefunctions"),
        ("density_matrix", "wavefunctions"), ("mean_field", "wavefunctions"), ("tensor_product", "wavefunctions"),
        ("generic_", "generic"), ("rotate_statistics", "generic"),
        ("matrix_", "matrices"), ("sparse_matrix", "matrices"), ("tensor_", "matrices"), ("csr_matrix", "matrices"),
        ("data_files", "matrices"), ("math_matrix", "matrices"),
    ],
    SPECTRA: [
        ("resonant_", "resonant"), ("fluorescence", "resonant"),
        ("spectra_", "values"),
        ("create_spectra", "create"), ("pole_grid", "create"), ("matrix_spectra", "create"),
        ("response_table", "create"), ("block_response", "create"), ("sparse_tridiagonalize", "create"),
        ("block_band", "create"),
    ],
}

# Suffixes that a file adds to the name of what it is about; a file not in the table whose stem
# without them is the stem of a placed file goes with that file (foo_script.cpp with foo.h,
# foo_test.cpp with foo.cpp, foo.lua.expected with foo.lua).
STEM_SUFFIXES = ("_test", "_script", "_fixtures", "_fixture", "_internals")

# The table this tool replaces, as it stood when the tool was written (sha256 of its lines).
TABLE_WRITTEN_AGAINST = "bd72f7afd72d55cfb43210e200dd3a1839f942511fea611a0d6b395651f468a6"

ARCHITECTURE_LEAD = """\
The rows go from the lowest layer up: a file includes headers of its own folder and of the
folders in the rows above its own, never of a row below (`tools/split-folders.py --layers` lists
the includes that do).
"""

ARCHITECTURE_TABLE = """\
| Directory | Holds | May be included by |
|---|---|---|
| `src/host` | the process (entry, start-up report, interactive loop), registration of script libraries, the conversion layer (`lua_check`, `lua_push`, options), complex numbers, the math library, constants and units, and shared utilities (`hash`, `DynamicString`, `VerbosityPrintf`, timers, small helpers) | every folder |
| `src/numeric` | special functions (`numeric/special/`), dense and sparse matrices, BLAS/LAPACK wrappers (`numeric/blas_lapack.h` is the one header of Fortran prototypes), the spectrum record (`SpectraType`, `SpectraTypeArray`) with its plain operations: arithmetic, broadening, the Kramers-Kronig transform, the text table | every folder but `host` |
| `src/manybody` | operators (`operator/`), wave functions (`wavefunction/`), operator application (`apply/`), expectation values (`expectation/`), operator matrices (`matrices/`: the fixed-basis matrix and its build, its one packed form `packed_matrix.h` that the eigen-solver and the spectra chains share, the word-operation term walk `term_walk.h` that the build and the ranked matrix-free product share, the sorted rank `sorted_basis_rank.h` that numbers a basis, in the modes' order or with the last modes most significant, and gives the build its columns), mean-field decoupling (`meanfield/`), density matrices (`density/`), orthonormalisation (`ortho/`) | `builders` and every folder below it |
| `src/builders` | operator builders (spin, orbital and total angular momentum, crystal fields, number, ladder and model operators) with their `NewOperator` entries | `script` and every folder below it |
| `src/script/values` | what native code needs of every operator and wave-function value (`script/values/script_values.h`: how a value is made, how its record is reached, the converter forms) and their source forms for saved variables | every folder below it |
| `src/script/matrices` | the `Matrix`, `Tensor` and sparse-matrix libraries: `Matrix_Type` values and plain-table matrices, constructors, indexing and row proxies, reshaping, matrix functions; tensors; `SparseMatrix_Type` and `CSRMatrix_Type` values; bulk data files (`Tobrek.ReadData`, `Tobrek.WriteData`, `Tobrek.Export`) | every folder below it (`script/operators`, `script/wavefunctions`, `script/generic` do) |
| `src/script/operators` | the `Operator_Type` script type: fields and metamethods, arithmetic, conversions, exponentials, operator matrices on a basis, partial operators, the text form, determinant restrictions (`script/operators/restriction_script.h`) | every folder below it |
| `src/script/wavefunctions` | the `Wavefunction_Type` script type and the functions of wave functions: `NewWavefunction`, arithmetic, the text form and files, `O * psi`, `Braket` and braket lists, `Orthonormalize`, density matrices and mean fields, determinant strings, linear combinations, tensor products | every folder below it |
| `src/script/generic` | the global functions that dispatch on their argument's type: `Copy`, `Chop`, `Conjugate`, `Transpose`, `ConjugateTranspose`, `Inverse`, `Rotate`, `Statistics` | every folder below it |
| `src/greens/chains` | scalar chains, stars and pole lists: records, conversions, evaluation, dense forms, files and listings, pole reduction and placement, occupations, model densities, spectra; the two-chain forms and the two-chain bath record (`greens/chains/two_chain_bath.h`, which response functions hold) | every folder below it (`greens/block`, `solvers`, `spectra`, `greens/response`, `greens/dyson`, `molecular`, `programs` do) |
| `src/greens/block` | block pole lists, block chains and stars, natural impurity orbitals: records, conversions, reduction, negative-weight repair, band reduction, spectra, printers | every folder below it (`solvers`, `spectra`, `greens/response`, `greens/dyson`, `lattice`, `molecular`, `programs` do) |
| `src/solvers/kernels` | the page-wise kernels over wave functions that share one determinant basis (norms, overlaps, scaled additions, the fused multi-function sweeps), which the eigen-solver and the chains both run | every folder below it (`solvers/lanczos`, `solvers/eigensystem` do) |
| `src/solvers/lanczos` | single-vector Lanczos tridiagonalisation in its plain, restricted and Krylov families, on growing and fixed bases (chains: `lanczos_plain.cpp`, `lanczos_krylov.cpp`, the basis watch and fixed-basis steps in `lanczos_fixed_basis.cpp`, the two-pass chain in `lanczos_two_pass.cpp`); the single-vector Lanczos ground state; Lanczos on linear maps | every folder below it (`solvers/eigensystem`, `solvers/block_lanczos`, `spectra`, `programs` do) |
| `src/solvers/eigensystem` | `Eigensystem`: the convergence settings (`convergence_settings.h`), the script function (`script_function.cpp`), the ground-state search with its start functions and variance tests (`ground_state_search.cpp`), the fixed-basis eigenstates and Rayleigh-Ritz (`fixed_basis_eigenstates.cpp`), the restarted block Lanczos with its sweeps (`restarted_block_lanczos.cpp`) and repeatable steps (`repeatable_steps.h`), the product form of a solve (`product_choice.h`) | every folder below it (`spectra` does, for the settings) |
| `src/solvers/block_lanczos` | block Lanczos tridiagonalisation in the plain, restricted and Krylov families, with SVD orthonormalisation and deflation, on growing and fixed bases (block chains): the public names in `solvers/block_lanczos/block_lanczos.h`, the level step the four families share in `block_lanczos_core.cpp`; `Tobrek.SparseOperator` | every folder below it (`spectra`, `programs` do) |
| `src/spectra/values` | the `Spectra_Type` script type and the `Spectra` library: arithmetic, broadening, text tables, source forms | every folder below it |
| `src/spectra/create` | `CreateSpectra` (dense and Lanczos paths, chain files, the `Tensor` form), pole sums on energy grids (`Tobrek.PlotSpectrum`), spectra of matrices, the table forms of chains and block chains, `BlockBandDiagonalize`, Lanczos on sparse matrices (`Tobrek.SparseTri`, `Tobrek.SparseBlockTri`, `Tobrek.CSRTridiagonalize`) | every folder below it (`greens/response` does) |
| `src/spectra/resonant` | `CreateResonantSpectra` (the dense method in `resonant_dense.cpp`; the Lanczos method in `resonant_lanczos.cpp`, its chains of the intermediate and final states in `spectra/resonant/resonant_lanczos_halves.h`), `CreateFluorescenceYield`, resonant spectra with self-energies and their tables | every folder below it (`atomic/operators` does) |
| `src/greens/response` | the response-function handle (`ResponsefunctionType`), its script tables and conversions, the `ResponseFunction` library and script type, impurity Hamiltonians from baths, `Matrix.Tridiagonalize` | every folder below it (`greens/dyson` does) |
| `src/greens/dyson` | self-energies, G from G0 and Sigma by its routes, bath Green's functions and hybridisation functions, older bath forms | every folder below it (`programs` does) |
| `src/atomic/orbitals` | orbital names and what is read from them (spin-orbital counts, kappa, index lists, atom records, number operators), the basis rotations of shells and of lists of shells, spin-orbit coupling constants, with their script functions | every folder below it (`atomic/radial`, `lattice`, `molecular`, `programs` do) |
| `src/atomic/radial` | radial numerics: interpolating functions and B-splines, Gauss-Legendre quadrature, eigen-differentials, Gaussian radial functions and their script types, radial Slater integrals and their drivers; the pieces the atomic solvers share (`atomic/radial/atomic_solver_services.h`: the tridiagonal solver and the free radial waves; `atomic/radial/dual_functions.h`: integration weights and dual functions; `atomic/radial/slater_tuples.h`: the tuples naming Slater integrals; `atomic/radial/radial_inputs.h` and `atomic/radial/radial_inputs_script.h`: tabulation of relativistic functions and the one checked reader of index tables and radial-function lists; `atomic/radial/radial_coulomb_energies.h`: trapezoid Slater integrals, average shell energies, the radial Hartree-Fock potential) | every folder below it (`atomic/hartree_fock`, `atomic/relativistic`, `atomic/operators`, `molecular` do) |
| `src/atomic/hartree_fock` | the atomic Hartree-Fock solver on a B-spline basis: band matrices, the quadrature-grid table, Slater-integral tables and their assembly, super matrices, the SCF loop, the atoms it solves and its script functions | every folder below it (none does) |
| `src/atomic/relativistic` | Dirac operators and kappa groups, Dirac oscillators, continuum bases orthogonal to a kappa group (`atomic/relativistic/continuum_hamiltonian.h`: the Hamiltonian matrices of the joint bound + trial basis; `atomic/relativistic/continuum_basis.h`: the construction, with `atomic/relativistic/continuum_basis_arrays.h` its plain-array form), continuum Slater integrals and their multipole kernels, the transition self-energy | every folder below it (`atomic/operators` does) |
| `src/atomic/operators` | atomic interaction operators: atomic U, relativistic Coulomb and dipole, Breit, Auger-Meitner and continuum U operators, the Auger-Meitner self-energy built on them, and their script entries | every folder below it (none does) |
| `src/graphics` | plot settings records and their option types; the graphics script entries (named only) | every folder below it (`programs` does) |
| `src/lattice` | tight-binding models and crystal structures (`lattice/tight_binding.h`: records that own their storage, H(k), report, rotation), atoms in scripts (`lattice/atom_script.h`), `TightBinding_Type`, the readers of electronic-structure codes | `molecular`, `programs` |
| `src/molecular` | molecular orbitals from ORCA text outputs (`molecular/orca_object.h`: the record and its table form; `molecular/orca_reader.h`: the line reader and its post-processing), canonical degenerate orbitals, orthogonal shells, real-space densities and isosurfaces (`molecular/realspace_density.h`, `molecular/isosurface.h`), the extended ligand field (`molecular/extended_ligand_field.h`), and the `Dovan` entries that expose them | `programs` |
| `src/programs` | DMFT programs (`dmft/`), further tridiagonalisation variants (`tridiagonalisation/`, with the chain of a dense matrix), the dense-block matrices (`blok/`), impurity unfolding (`unfolding/`) | nothing |
"""

ARCHITECTURE_AFTER = """\
Includes that still point up, all from script entries that reach the values of a later layer:
the `NewOperator` entries of `builders` push values through `script/script_values.h` and
`script/matrix_script.h`; the generic functions (`script/generic_copy_chop.cpp`,
`script/rotate_statistics_script.cpp`) and `CreateSpectra` (`spectra/create_spectra.cpp`) read
response-function tables, spectra and tight-binding values; the `ResponseFunction` library
(`greens/response/response_function_library.cpp`) registers `CalculateGfromG0andSigma` of
`greens/dyson` and `ToTightBinding`; `spectra/block_band_script.cpp` takes tight-binding models;
the continuum self-energy of the resonant spectra uses
`atomic/relativistic/transition_self_energy.h`. Two kernels do too: the ladder filters of
`builders` serve the mean-field operators of `manybody/meanfield`, and the B-spline Slater drivers
of `atomic/radial` (`slater_bspline_drivers.cpp`) read the B-spline tables of
`atomic/hartree_fock`.
"""

# Lines of docs/architecture.md outside the table that name the layout; replaced where they stand
# as written, reported where they do not.
DOC_EDITS = [
    ("- Sources: `src/<layer>/<concept>.cpp` and `.h`, named for the concept in full words. Every",
     "- Sources: `src/<layer>/<concept>.cpp` and `.h`, named for the concept in full words; a layer\n"
     "  of several subsystems has a folder for each (`src/greens/chains/`, `src/atomic/radial/`). Every"),
    ("- Unit tests: `tests/<layer>/<name>_test.cpp` (GoogleTest), globbed into `korvan_tests`.",
     "- Unit tests: `tests/<layer>/<name>_test.cpp` (GoogleTest), globbed into `korvan_tests`; the\n"
     "  folders mirror those of the sources (`tests/greens/chains/`, `tests/atomic/radial/`)."),
]

# Layer of each source folder for the check of includes: the highest subsystem it holds. A file
# may include headers of its own folder and of folders of a lower or equal layer.
LAYERS = {
    "host": 1, "numeric": 3, "manybody": 7, "builders": 8,
    # The operator and wave-function entries push matrices, so the matrix libraries sit below them.
    "script/values": 9.1, "script/matrices": 9.2, "script/operators": 9.3, "script/wavefunctions": 9.4,
    "script/generic": 9.5,
    "greens/chains": 11, "greens/block": 13, "solvers/kernels": 11.5, "solvers/lanczos": 12,
    "solvers/eigensystem": 12.5, "solvers/block_lanczos": 14,
    # CreateSpectra reads the arguments of the resonant spectra, which draw on its pole grids.
    "spectra/values": 15.1, "spectra/create": 15.2, "spectra/resonant": 15.2,
    "greens/response": 16, "greens/dyson": 17,
    "atomic/orbitals": 18, "atomic/radial": 19, "atomic/hartree_fock": 20, "atomic/relativistic": 20,
    "atomic/operators": 21, "graphics": 22, "lattice": 24, "molecular": 25, "programs": 29,
}

INCLUDE = re.compile(r'^(\s*#\s*include\s*")([^"]+)(")', re.M)
SOURCE_EXT = (".cpp", ".h", ".hpp", ".cc", ".c", ".inc")
AREAS = (GREENS, ATOMIC, SOLVERS, SCRIPT, SPECTRA)
SELF = ("tools/split-folders.py",)


def die(message, code=1):
    sys.stderr.write(message.rstrip("\n") + "\n")
    sys.exit(code)


def git(*args, capture=True):
    result = subprocess.run(["git", *args], capture_output=capture, text=True)
    if result.returncode != 0:
        die("git %s failed:\n%s" % (" ".join(args), result.stderr if capture else ""))
    return result.stdout if capture else ""


def stem_of(name):
    for ext in (".lua.expected", ".lua", ".cpp", ".hpp", ".cc", ".c", ".h"):
        if name.endswith(ext):
            return name[: -len(ext)]
    return name


def bare_stem(name):
    stem = stem_of(name)
    changed = True
    while changed:
        changed = False
        for suffix in STEM_SUFFIXES:
            if stem.endswith(suffix) and len(stem) > len(suffix):
                stem = stem[: -len(suffix)]
                changed = True
    return stem


def build_lookup():
    lookup = {}
    for area, folders in TABLE.items():
        names = {}
        for folder, text in folders.items():
            for name in text.split():
                if name in names and names[name] != folder:
                    die("table: %s/%s is given two folders (%s, %s)" % (area, name, names[name], folder))
                names[name] = folder
        lookup[area] = names
    return lookup


def place(area, name, lookup):
    """Folder of a flat file, or None."""
    names = lookup[area]
    if name in names:
        return names[name]
    stem = bare_stem(name)
    by_stem = {}
    for known, folder in names.items():
        by_stem.setdefault(bare_stem(known), set()).add(folder)
    if len(by_stem.get(stem, ())) == 1:
        return next(iter(by_stem[stem]))
    best, folders = -1, set()
    for prefix, folder in PREFIX_RULES[area]:
        if stem.startswith(prefix):
            if len(prefix) > best:
                best, folders = len(prefix), {folder}
            elif len(prefix) == best:
                folders.add(folder)
    if len(folders) == 1:
        return next(iter(folders))
    return None


def flat_files(top, area):
    base = os.path.join(top, area)
    if not os.path.isdir(base):
        return []
    return sorted(f for f in os.listdir(base) if os.path.isfile(os.path.join(base, f)))


def plan(lookup):
    moves, unmapped = {}, []
    for top in ("src", "tests"):
        for area in AREAS:
            for name in flat_files(top, area):
                folder = place(area, name, lookup)
                old = "%s/%s/%s" % (top, area, name)
                if folder is None:
                    unmapped.append(old)
                    continue
                if folder.startswith("../"):
                    if top == "tests":
                        # Tests of a file that leaves the area stay beside the area's tests.
                        unmapped.append(old)
                        continue
                    new = os.path.normpath("%s/%s/%s/%s" % (top, area, folder, name))
                else:
                    new = "%s/%s/%s/%s" % (top, area, folder, name)
                moves[old] = new
    return moves, unmapped


def tracked_files():
    return [f for f in git("ls-files", "-z").split("\0") if f]


def resolve(includer, text, exists):
    """Repository path of the file that #include "text" of includer reads, and how it was found."""
    local = os.path.normpath(os.path.join(os.path.dirname(includer), text))
    if exists(local):
        return local, "local"
    through_src = os.path.normpath(os.path.join("src", text))
    if exists(through_src):
        return through_src, "src"
    return None, None


def include_text(new_includer, new_target, how):
    if how == "src" or (new_includer.startswith("src/") and new_target.startswith("src/")):
        return os.path.relpath(new_target, "src")
    return os.path.relpath(new_target, os.path.dirname(new_includer))


def rewrite_includes(path, content, moves, exists):
    new_path = moves.get(path, path)

    def one(match):
        target, how = resolve(path, match.group(2), exists)
        if target is None or (target not in moves and path not in moves):
            return match.group(0)
        text = include_text(new_path, moves.get(target, target), how)
        return match.group(1) + text + match.group(3)

    return INCLUDE.sub(one, content)


def mention_pattern():
    # A path that starts a token: (src/|tests/)?(greens|atomic)/name
    return re.compile(r'(?<![\w.-])((?:src/|tests/)?)((?:%s)/[\w.]*\w)(?![\w/])' % "|".join(AREAS))


def rewrite_mentions(path, content, moves, pattern):
    src_moves = {old[len("src/"):]: new[len("src/"):] for old, new in moves.items() if old.startswith("src/")}
    test_moves = {old[len("tests/"):]: new[len("tests/"):] for old, new in moves.items() if old.startswith("tests/")}
    prefer_tests = path.startswith("tests/")

    def one(match):
        prefix, rest = match.group(1), match.group(2)
        if prefix == "src/":
            table = (src_moves,)
        elif prefix == "tests/":
            table = (test_moves,)
        else:
            table = (test_moves, src_moves) if prefer_tests else (src_moves, test_moves)
        for t in table:
            if rest in t:
                return prefix + t[rest]
        return match.group(0)

    return pattern.sub(one, content)


def replace_architecture_table(content):
    lines = content.split("\n")
    start = next((i for i, l in enumerate(lines) if l.startswith("| Directory | Holds")), None)
    if start is None:
        return content, "docs/architecture.md: no table of folders found; write it by hand"
    end = start
    while end < len(lines) and lines[end].startswith("|"):
        end += 1
    old = "\n".join(lines[start:end])
    if "src/solvers/lanczos" in old:
        return content, None
    note = None
    if hashlib.sha256(old.encode()).hexdigest() != TABLE_WRITTEN_AGAINST:
        note = ("docs/architecture.md: the table of folders was changed after this tool was written; "
                "it is replaced all the same. Carry these rows over by hand where they say more:\n" + old)
    if ARCHITECTURE_LEAD.split("\n")[0] in content:
        block = ARCHITECTURE_TABLE.rstrip("\n").split("\n")
    else:
        block = (ARCHITECTURE_LEAD.rstrip("\n").split("\n") + [""] + ARCHITECTURE_TABLE.rstrip("\n").split("\n")
                 + [""] + ARCHITECTURE_AFTER.rstrip("\n").split("\n"))
    if end < len(lines) and lines[end] != "":
        block.append("")
    lines[start:end] = block
    content = "\n".join(lines)
    missing = []
    for old_text, new_text in DOC_EDITS:
        if old_text in content:
            content = content.replace(old_text, new_text)
        elif new_text not in content:
            missing.append(old_text)
    if missing:
        extra = "docs/architecture.md: these lines were not found; say the same by hand:\n  " + "\n  ".join(missing)
        note = extra if note is None else note + "\n" + extra
    return content, note


def is_text(path):
    try:
        with open(path, "rb") as f:
            return b"\0" not in f.read(8192)
    except OSError:
        return False


def folder_of(path):
    """Source folder (a key of LAYERS) of a path under src/."""
    parts = path.split("/")
    if parts[0] != "src" or len(parts) < 3:
        return None
    if parts[1] in AREAS and len(parts) >= 4:
        return parts[1] + "/" + parts[2]
    return parts[1]


def is_script_binding(path, content):
    """A file that works with the interpreter itself (its own text names the Lua API)."""
    return re.search(r'\blua(?:L?_\w+|_State)\b|<lua\.hpp>', content) is not None


def check_layers(root_files):
    """Lists the includes of src/ that point up a layer, and kernels that include script headers."""
    contents = {}
    for path in root_files:
        if path.startswith("src/") and path.endswith(SOURCE_EXT) and os.path.isfile(path):
            with open(path, errors="replace") as f:
                contents[path] = f.read()
    exists = lambda p: p in contents
    binding = {p: is_script_binding(p, c) for p, c in contents.items()}
    up, kernel_to_script, unknown = [], [], set()
    for path, content in sorted(contents.items()):
        own = folder_of(path)
        for match in INCLUDE.finditer(content):
            target, _ = resolve(path, match.group(2), exists)
            if target is None:
                continue
            other = folder_of(target)
            for f in (own, other):
                if f is not None and f not in LAYERS:
                    unknown.add(f)
            if own in LAYERS and other in LAYERS and own != other and LAYERS[other] > LAYERS[own]:
                up.append("%s (%s) -> %s (%s)" % (path, own, target, other))
            if not binding[path] and binding.get(target) and not target.startswith("src/host/"):
                kernel_to_script.append("%s -> %s" % (path, target))
    print("Includes that point up a layer (%d):" % len(up))
    for line in up:
        print("  " + line)
    print("Files that do not use the interpreter but include a header that does, outside host/ (%d):"
          % len(kernel_to_script))
    for line in kernel_to_script:
        print("  " + line)
    if unknown:
        print("Folders without a layer in LAYERS: " + ", ".join(sorted(unknown)))
    return up, kernel_to_script


def main():
    args = sys.argv[1:]
    if any(a not in ("--dry-run", "--layers") for a in args):
        die(__doc__, 2)
    root = git("rev-parse", "--show-toplevel").strip()
    os.chdir(root)
    if "--layers" in args:
        check_layers(tracked_files())
        return

    lookup = build_lookup()
    moves, unmapped = plan(lookup)
    if unmapped:
        die("These files have no folder: add them to TABLE in tools/split-folders.py, then run again.\n  "
            + "\n  ".join(unmapped))
    tracked = set(tracked_files())
    untracked = sorted(old for old in moves if old not in tracked)
    if untracked:
        die("These files are not under version control; add or remove them first:\n  " + "\n  ".join(untracked))
    for old, new in moves.items():
        if os.path.exists(new):
            die("%s would move onto the existing %s" % (old, new))
    if "--dry-run" in args:
        for old, new in sorted(moves.items()):
            print("%s -> %s" % (old, new))
        print("%d files would move" % len(moves))
        return
    dirty = git("status", "--porcelain", "--untracked-files=no").strip()
    if dirty:
        die("The work tree has uncommitted changes; commit or stash them first:\n" + dirty)

    files = tracked_files()
    present = set(files)
    exists = lambda p: p in present
    pattern = mention_pattern()
    rewritten = {}
    for path in files:
        if path in SELF or not os.path.isfile(path) or not is_text(path):
            continue
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            content = f.read()
        new = content
        if path.endswith(SOURCE_EXT) and path.split("/")[0] in ("src", "tests", "bench"):
            new = rewrite_includes(path, new, moves, exists)
        note = None
        if path == "docs/architecture.md":
            new, note = replace_architecture_table(new)
            if note:
                print(note)
        new = rewrite_mentions(path, new, moves, pattern)
        if new != content:
            rewritten[path] = new

    for old, new in sorted(moves.items()):
        os.makedirs(os.path.dirname(new), exist_ok=True)
        git("mv", old, new)
    for path, content in rewritten.items():
        target = moves.get(path, path)
        with open(target, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(content)
        git("add", target)

    if moves or rewritten:
        print("moved %d files, rewrote %d files (staged, not committed): build in a fresh directory, run ctest, "
              "commit" % (len(moves), len(rewritten)))
    else:
        print("nothing to move or rewrite: the folders are split already")
    for top in ("src", "tests"):
        for area in AREAS:
            left = flat_files(top, area)
            if left:
                print("still flat in %s/%s: %s" % (top, area, " ".join(left)))
    check_layers(tracked_files())


if __name__ == "__main__":
    main()
