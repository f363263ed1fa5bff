"""One line per speed goal, the same for every benchmark: figure, reference, ratio, goal and whether it is met."""


def goal_line(name, figure, reference, ratio, goal, met):
    """figure and reference are texts with their units; ratio a number or None; goal a text."""
    ratio_text = "-" if ratio is None else "%.2f" % ratio
    return "%-32s figure %-13s reference %-27s ratio %-5s goal %-18s %s" % (
        name, figure, reference, ratio_text, goal, "met" if met else "NOT MET")
