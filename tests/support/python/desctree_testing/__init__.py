"""What desctree's Python tests share: how the built program is started and what it
should print. Every test finds this package on its PYTHONPATH (cmake/testing.cmake)."""
