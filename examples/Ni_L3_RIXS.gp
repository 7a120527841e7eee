# gnuplot examples/Ni_L3_RIXS.gp   (after: build/korvan examples/Ni_L3_RIXS.lua)
# The map: rows energy loss (column 1), one column per incident energy (named in the header).
set terminal pngcairo size 1200,500
set output "Ni_L3_RIXS.png"
set multiplot layout 1,2
# Incident energies of the columns: 850 to 858 eV in 32 steps.
w0 = 850.0; dw = 0.25
set xlabel "incident energy (eV)"
set ylabel "energy loss (eV)"
set title "Ni L3 RIXS"
set view map
set cbrange [0:*]
plot "Ni_L3_RIXS_map.dat" matrix every ::1 using (w0 + ($1 - 1) * dw):(-1 + $2 * 0.025):3 with image notitle
set xlabel "incident energy (eV)"
set ylabel "intensity"
set title "fluorescence yield = integrated RIXS"
plot "Ni_L3_RIXS_yield.dat" using 1:2 with lines title "yield", \
     "" using 1:3 with points pointtype 6 title "integrated RIXS"
unset multiplot
