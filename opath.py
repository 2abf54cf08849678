import os, sys
pid=sys.argv[1]
print(os.readlink(f"/proc/{pid}/cwd"))
fd=os.open(f"/proc/{pid}/cwd", os.O_PATH)
print(open(f"/proc/self/fdinfo/{fd}").read())
