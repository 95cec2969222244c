#!/usr/bin/python3
"""Checks an export of a finished batch of ROWS records: one row per record in id order, each
with a verdict, and one request each: the simulator numbers its answers, so ROWS distinct
task ids that all end at or below ROWS mean nothing was sent twice.
Usage: check_export.py EXPORT.xlsx ROWS"""
import sys
import openpyxl

rows = int(sys.argv[2])
sheet = openpyxl.load_workbook(sys.argv[1], read_only=True).active
table = [list(r) for r in sheet.iter_rows(values_only=True)]
header, body = table[0], table[1:]
problems = []
if header != ["Id", "姓名", "身份证号", "结果", "描述", "状态", "任务Id"]:
    problems.append("header %r" % (header,))
if [r[0] for r in body] != [str(i) for i in range(1, rows + 1)]:
    problems.append("ids %r" % ([r[0] for r in body],))
if any(not r[3] or r[5] != "已处理" for r in body):
    problems.append("a row without its verdict")
tasks = [r[6] or "" for r in body]
if len(set(tasks)) != rows or any(int(t[-10:] or 0) > rows for t in tasks):
    problems.append("task ids %r" % (tasks,))
for p in problems:
    print("check_export:", p)
sys.exit(1 if problems else 0)
