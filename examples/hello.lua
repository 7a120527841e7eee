-- The smallest script: the program runs it after its start-up report.
print("Korvan is running")
