@echo off
rem Runs in the installation folder once every file is in place.
echo installed with arguments: %* > installed.txt
