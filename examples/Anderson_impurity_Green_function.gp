# gnuplot examples/Anderson_impurity_Green_function.gp   (after: build/korvan examples/Anderson_impurity_Green_function.lua)
set terminal pngcairo size 800,500
set output "Anderson_impurity_Green_function.png"
set xlabel "omega (eV)"
set ylabel "A(omega) = -Im G / pi"
set title "Anderson impurity: U = 0 (many-body and chain) and U = 4"
plot "Anderson_impurity_Green_function.dat" using 1:2 with lines linewidth 3 title "U = 0, CreateSpectra", \
     "" using 1:3 with lines dashtype 2 title "U = 0, response function", \
     "" using 1:4 with lines title "U = 4"
