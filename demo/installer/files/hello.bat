@echo off
echo Hello from the Tamblo Demo (%~dp0)
