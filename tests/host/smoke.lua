-- The program runs a script and prints to standard output.
print("hello from korvan")
